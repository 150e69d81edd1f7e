#!/usr/bin/env bash
# Builds the libraries the Windows programs link (statically: JPEG, PNG, FLAC, Ogg, Vorbis; soxr as a DLL;
# and GoogleTest for the tests) with the MinGW-w64 toolchain, from Debian's own source packages
# of the versions the Linux build uses. Debian ships only zlib for MinGW.
#
# The result is a prefix under a cache folder outside the clone, named after the versions, this
# script and the toolchain, so a second run (or a second clone) only prints its path. The last
# line of standard output is the prefix.
#
#   cmake/build-mingw-libraries.sh          (VEXMORA_MINGW_CACHE overrides ~/.cache/vexmora-mingw)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
toolchain="$here/mingw-w64.cmake"
cache="${VEXMORA_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexmora-mingw}"
jobs="${jobs:-$(nproc)}"
triple=x86_64-w64-mingw32

# Source package -> the Linux development package whose version we build.
sources=(libjpeg-turbo libpng1.6 libogg libvorbis flac libsoxr)
declare -A linux_package=([libjpeg-turbo]=libjpeg62-turbo-dev [libpng1.6]=libpng-dev
  [libogg]=libogg-dev [libvorbis]=libvorbis-dev [flac]=libflac-dev [libsoxr]=libsoxr-dev)

installed_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true
}

gtest_version="$(installed_version googletest)"
[ -d /usr/src/googletest ] && [ -n "$gtest_version" ] || {
  echo "GoogleTest's source (Debian package googletest) is not installed: run scripts/setup" >&2
  exit 1
}

key_text="$(
  for s in "${sources[@]}"; do echo "$s=$(installed_version "${linux_package[$s]}")"; done
  echo "googletest=$gtest_version"
  "${triple}-g++-posix" --version | head -1
  cat "${BASH_SOURCE[0]}" "$toolchain"
)"
key="$(printf '%s' "$key_text" | sha256sum | cut -c1-16)"
prefix="$cache/prefix-$key"

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work="$cache/work"
stage="$cache/stage"
rm -rf "$work" "$stage"
mkdir -p "$work/src" "$stage"
echo "Building the MinGW libraries into $prefix" >&2

# A private apt configuration with deb-src lines: the machine's own apt setup is not touched.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State=$apt_dir/state" -o Dir::State::status=/var/lib/dpkg/status
  -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)")
apt-get "${apt_options[@]}" update -qq >&2

# The exact version the Linux build uses when the archive still has it, else the newest one
# this machine's mirror serves.
fetch_source() {
  local name="$1" version
  version="$(installed_version "${linux_package[$name]}")"
  for version in "$version" $(apt-cache "${apt_options[@]}" showsrc "$name" |
                                    sed -n 's/^Version: //p' | sort -rV); do
    if (cd "$work/src" && apt-get "${apt_options[@]}" source -qq "$name=$version" >/dev/null 2>&1); then
      echo "$name $version" >&2
      return 0
    fi
    rm -rf "$work/src/$name"[-_]*
  done
  echo "Could not fetch the source package $name" >&2
  exit 1
}
source_dir() {
  find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -1
}
for s in "${sources[@]}"; do fetch_source "$s"; done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export VEXMORA_MINGW_PREFIX="$stage"

build() {
  local dir="$1" name
  name="$(basename "$dir")"
  shift
  cmake -S "$dir" -B "$work/build/$name" -G Ninja --toolchain "$toolchain" -Wno-dev \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF -DCMAKE_POLICY_DEFAULT_CMP0077=NEW --no-warn-unused-cli "${launcher[@]}" "$@" >/dev/null
  cmake --build "$work/build/$name" -j "$jobs" >/dev/null
  cmake --install "$work/build/$name" >/dev/null
}

zlib=(-DZLIB_INCLUDE_DIR=/usr/$triple/include -DZLIB_LIBRARY=/usr/$triple/lib/libz.a)

# JPEG: no SIMD (that needs nasm). JUCE's loader defines JPEG_INTERNALS, which needs jpegint.h,
# and it includes jpeglib.h after windows.h, where the Windows jconfig.h would skip its boolean.
jpeg="$(source_dir libjpeg-turbo)"
build "$jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
cp "$jpeg/jpegint.h" "$stage/include/"
sed -i 's|^#ifndef __RPCNDR_H__.*|#if 1 /* JUCE needs boolean even after rpcndr.h */|' "$stage/include/jconfig.h"
grep -q 'typedef unsigned char boolean' "$stage/include/jconfig.h"

build "$(source_dir libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF "${zlib[@]}"
[ -f "$stage/lib/libpng.a" ] || cp "$stage/lib/libpng16.a" "$stage/lib/libpng.a"

build "$(source_dir libogg)" -DINSTALL_DOCS=OFF
build "$(source_dir libvorbis)"

# FLAC without the stack protector and fortify checks: a static MinGW link has no __stack_chk_fail.
build "$(source_dir flac)" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DBUILD_CXXLIBS=OFF \
  -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF

# soxr is LGPL: a DLL of its own (bin/libsoxr.dll, linked -static itself so that it imports only
# system DLLs), which the user can replace, as on Linux. The programs name its import library
# libsoxr.dll.a as "soxr.dll", since their -static link takes only lib<name>.a archives. Its
# version details (which soxr has no resource for) say what it is and whose it is.
soxr_version="$(installed_version libsoxr-dev)"
soxr_upstream="${soxr_version#*:}"
soxr_upstream="${soxr_upstream%-*}"
IFS=. read -r soxr_major soxr_minor soxr_patch <<<"$soxr_upstream"
cat >"$work/soxr-version.rc" <<RC
#include <winver.h>
VS_VERSION_INFO VERSIONINFO
 FILEVERSION $soxr_major,$soxr_minor,$soxr_patch,0
 PRODUCTVERSION $soxr_major,$soxr_minor,$soxr_patch,0
 FILEOS VOS_NT_WINDOWS32
 FILETYPE VFT_DLL
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "FileDescription", "SoX Resampler library"
      VALUE "FileVersion", "$soxr_upstream"
      VALUE "InternalName", "libsoxr"
      VALUE "LegalCopyright", "Copyright (c) 2007-18 robs@users.sourceforge.net"
      VALUE "OriginalFilename", "libsoxr.dll"
      VALUE "ProductName", "libsoxr"
      VALUE "ProductVersion", "$soxr_upstream"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
"${triple}-windres" -O coff -o "$work/soxr-version.o" "$work/soxr-version.rc"
build "$(source_dir libsoxr)" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF \
  -DBUILD_SHARED_LIBS=ON "-DCMAKE_SHARED_LINKER_FLAGS=$work/soxr-version.o"
[ -f "$stage/bin/libsoxr.dll" ] && [ -f "$stage/lib/libsoxr.dll.a" ]
# soxr writes its pkg-config file only for Unix builds.
printf 'Name: soxr\nDescription: sample-rate conversion\nVersion: %s\nLibs: -L%s/lib -lsoxr.dll\nCflags: -I%s/include\n' \
  "$soxr_upstream" "$stage" "$stage" >"$stage/lib/pkgconfig/soxr.pc"

cp -r /usr/src/googletest "$work/src/googletest"
build "$work/src/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# Installed files name the folder they were installed into; the prefix is their home.
grep -rlF "$stage" "$stage" | xargs -r sed -i "s|$stage|$prefix|g"
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
rm -rf "$work"
echo "$prefix"
