# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads compilers: the
# plain ones lack std::thread). Executables and modules are linked -static, so they import only
# system DLLs. Test programs run through Wine (CMAKE_CROSSCOMPILING_EMULATOR).
#
# The codec libraries JUCE needs come from cmake/build-mingw-libraries.sh, installed
# into VEXMORA_MINGW_PREFIX (passed on the command line or in the environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEXMORA_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VEXMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXMORA_MINGW_TRIPLE}-windres)

# The toolchain file is read again for every try-compile: keep the prefix in the environment.
if(NOT VEXMORA_MINGW_PREFIX AND DEFINED ENV{VEXMORA_MINGW_PREFIX})
  set(VEXMORA_MINGW_PREFIX $ENV{VEXMORA_MINGW_PREFIX})
endif()
if(VEXMORA_MINGW_PREFIX)
  set(ENV{VEXMORA_MINGW_PREFIX} ${VEXMORA_MINGW_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXMORA_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXMORA_MINGW_TRIPLE} ${VEXMORA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only at the prefix's own .pc files, never the host's.
if(VEXMORA_MINGW_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${VEXMORA_MINGW_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Debian's JUCE is plain source plus CMake scripts and juceaide built for the host: the same
# package serves the Windows build.
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "")

# -mbig-obj: JUCE's larger modules and sources that include them exceed COFF's section limit.
# JUCE's modules name the codec libraries without paths: the prefix is searched like a system
# folder.
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")
set(vexmora_link_flags "-static")
if(VEXMORA_MINGW_PREFIX)
  string(APPEND CMAKE_C_FLAGS_INIT " -isystem ${VEXMORA_MINGW_PREFIX}/include")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${VEXMORA_MINGW_PREFIX}/include")
  string(APPEND vexmora_link_flags " -L${VEXMORA_MINGW_PREFIX}/lib")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${vexmora_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${vexmora_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${vexmora_link_flags}")

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64 CACHE FILEPATH "")
