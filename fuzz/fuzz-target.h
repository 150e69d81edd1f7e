#pragma once

#include <cstddef>
#include <cstdint>

// The entry libFuzzer calls with each input; every target defines it once. Declared here so that
// each definition has its prototype, as clang's warnings ask of a function with external linkage.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
