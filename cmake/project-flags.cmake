# Warnings and sanitizers for the project's own targets (JUCE itself stays uninstrumented,
# which keeps the sanitizer build cheap and shares JUCE's objects through ccache).
#
# JUCE's and gtest's headers are most of the compile time of each own source, so each own
# target is compiled as one source (a unity build): JUCE is parsed once per target. Measured
# cold on the plain build, this costs a sixth of the CPU time of one compile per source, and
# less than batches of 8 sources with JUCE in a precompiled header. A unity build hides a missing
# #include of our own headers: VEXMORA_UNITY=OFF compiles every source alone, and
# VEXMORA_UNITY_BATCH_SIZE=8 keeps a change's rebuild short while working on one target.
option(VEXMORA_UNITY "Compile each own target's sources in batches (unity builds)" ON)
set(VEXMORA_UNITY_BATCH_SIZE 0 CACHE STRING "Sources per batch of a unity build (0: a whole target)")
# JUCE's headers precompiled once per build tree, built by the first own target (the platform
# layer) and reused by the others. A precompiled header needs the same flags where it is used,
# so programs then compile their own sources as -fPIC too (still linked as position-independent
# executables), like the libraries. Loading it costs each source seconds, so it pays only
# without unity builds.
option(VEXMORA_PCH "Precompile JUCE's headers once for all of the project's own targets" OFF)
set(VEXMORA_PCH_HEADERS <juce_audio_processors/juce_audio_processors.h>
                        <juce_audio_formats/juce_audio_formats.h>)

# Our code is compiled with JUCE's recommended warnings (JUCE's own headers are system headers,
# see juce-library.cmake, so theirs stay quiet); VEXMORA_WERROR makes any of ours fail the build.
option(VEXMORA_WERROR "Make every warning in the project's own code an error" OFF)

function(vexmora_project_flags target)
  target_link_libraries(${target} PRIVATE juce::juce_recommended_warning_flags)
  if(VEXMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VEXMORA_SANITIZE)
    # -O1 is the level these sanitizers are made for, and compiles instrumented code in about
    # two thirds of the time -O2 takes; line tables are all their reports need.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined -O1 -g1)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    # JUCE loads Xlib and its extension libraries itself and unloads them at shutdown, leaving
    # records they allocated: kept loaded, those records' allocation stacks end in a library the
    # leak suppressions can name, even when unwound by frame pointers (ASan's cheap default).
    get_target_property(kind ${target} TYPE)
    if(NOT kind STREQUAL "STATIC_LIBRARY")
      target_link_options(${target} PRIVATE
        "LINKER:--push-state,--no-as-needed,-lX11,-lXext,-lXrandr,-lXcursor,-lXinerama,--pop-state")
    endif()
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
  if(VEXMORA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VEXMORA_UNITY_BATCH_SIZE})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC takes a batched source for a header, and so warns of every private class (a pimpl)
      # holding a type of the file's anonymous namespace.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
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
