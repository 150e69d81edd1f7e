# Warnings and sanitizers for the project's own targets (JUCE itself stays uninstrumented,
# which keeps the sanitizer build cheap and shares JUCE's objects through ccache).
#
# JUCE's headers are most of the compile time of each own source, so they are parsed once per
# build tree into one precompiled header that the first own target (the platform layer) builds
# and every other own target reuses. A precompiled header needs the same flags where it is used,
# so programs compile their own sources as -fPIC too (still linked as position-independent
# executables), like the libraries.
option(VEXMORA_PCH "Precompile JUCE's headers once for all of the project's own targets" ON)
set(VEXMORA_PCH_HEADERS <juce_audio_processors/juce_audio_processors.h>
                        <juce_audio_formats/juce_audio_formats.h>)

function(vexmora_project_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(VEXMORA_SANITIZE)
    # -O1 is the level these sanitizers are made for, and compiles instrumented code in about
    # two thirds of the time -O2 takes; line tables are all their reports need.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined -O1 -g1)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(VEXMORA_FUZZ)
    # Coverage for libFuzzer on every own target; the fuzz programs link the fuzzer's main.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined -O1 -g1)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(VEXMORA_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
  if(VEXMORA_PCH)
    get_property(owner GLOBAL PROPERTY VEXMORA_PCH_OWNER)
    if(owner)
      target_precompile_headers(${target} REUSE_FROM ${owner})
    else()
      set_property(GLOBAL PROPERTY VEXMORA_PCH_OWNER ${target})
      target_precompile_headers(${target} PRIVATE ${VEXMORA_PCH_HEADERS})
    endif()
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "EXECUTABLE")
      target_compile_options(${target} PRIVATE -fPIC)
    endif()
  endif()
endfunction()
