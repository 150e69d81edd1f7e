#!/usr/bin/env bash
# Each program is a 64-bit Windows executable (PE32+, x86-64) that imports only DLLs every
# Windows has, or a DLL of the project's that ships beside it (libsoxr.dll), which is held to the
# same rule: nothing of the compiler's runtime or of the libraries linked in statically.
#   system-imports.sh OBJDUMP PROGRAM...
set -uo pipefail
objdump="$1"
shift
# Lower case, without ".dll".
system_dlls=(advapi32 avrt bcrypt comctl32 comdlg32 crypt32 d2d1 dwmapi dwrite dxgi gdi32 imm32 iphlpapi
  kernel32 msvcrt ntdll ole32 oleaut32 opengl32 psapi rpcrt4 secur32 setupapi shcore shell32 shlwapi
  user32 userenv uxtheme version winhttp wininet winmm ws2_32 wsock32 wtsapi32)
# DLLs the installer ships beside the programs (lower case, without ".dll").
shipped_dlls=(libsoxr)
failures=0
declare -A checked=()
queue=("$@")
while [ ${#queue[@]} -gt 0 ]; do
  program="${queue[0]}"
  queue=("${queue[@]:1}")
  [ -z "${checked[$program]:-}" ] || continue
  checked[$program]=1
  headers="$("$objdump" -f "$program" 2>&1)"
  if ! grep -q 'file format pei-x86-64' <<<"$headers" || ! grep -q 'architecture: i386:x86-64' <<<"$headers"; then
    echo "$program: not a PE32+ x86-64 executable: $headers"
    failures=$((failures + 1))
    continue
  fi
  imports="$("$objdump" -p "$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sed 's/\.dll$//' | sort -u)"
  if [ -z "$imports" ]; then
    echo "$program: no imports found"
    failures=$((failures + 1))
  fi
  for dll in $imports; do
    case " ${system_dlls[*]} " in
      *" $dll "*) continue ;;
    esac
    case " ${shipped_dlls[*]} " in
      *" $dll "*)
        if [ -f "$(dirname "$program")/$dll.dll" ]; then
          queue+=("$(dirname "$program")/$dll.dll")
        else
          echo "$program imports $dll.dll, which is not beside it"
          failures=$((failures + 1))
        fi
        continue ;;
    esac
    [[ "$dll" == api-ms-win-* ]] ||
      { echo "$program imports $dll.dll, which Windows does not have"; failures=$((failures + 1)); }
  done
  echo "$program: PE32+ x86-64; imports $(echo $imports)"
done
[ "$failures" = 0 ]
