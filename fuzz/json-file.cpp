// A JSON file from outside the program, read as the state and settings files are: any bytes
// (not only valid UTF-8) through the regular-file check, the size bound and the bounded parser.
// The bound holds on the bytes actually read, and a file one byte over it is refused.

#include "fuzz-target.h"
#include "core/json-file.h"
#include "core/json-text.h"
#include "scratch-file.h"

#include <cstdlib>

namespace
{
using vexmora::core::json::JsonFile;

void check (const JsonFile& read)
{
    switch (read.outcome)
    {
        case JsonFile::Outcome::missing:
            std::abort(); // the file is there
        case JsonFile::Outcome::refused:
            if (read.problem.isEmpty() || ! read.value.isVoid())
                std::abort(); // a refusal says why and gives nothing
            return;
        case JsonFile::Outcome::read:
            if (read.problem.isNotEmpty() || read.value.isVoid())
                std::abort();
            return;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto file = vexmora::fuzz::writeScratchFile ("state.json", data, size);
    check (vexmora::core::json::readJsonFile (file, size));
    if (size > 0)
    {
        const auto over = vexmora::core::json::readJsonFile (file, size - 1);
        check (over);
        if (over.outcome != JsonFile::Outcome::refused)
            std::abort();
    }
    return 0;
}
