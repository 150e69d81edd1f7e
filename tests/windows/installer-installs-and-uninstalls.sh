#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own: a silent install puts the programs,
# the typeface, the device file and the notices into Program Files\Vexmora with a Start menu
# entry (a start by the user) and an uninstall entry, and runs the device installer only when
# /INSTALLDEVICE asks; it refuses to replace a newer version. Run as a user runs it, its pages say
# that Vexmora must not be running and its last one shows the device installer's line. A silent
# uninstall then leaves nothing of the program but the user's own data. While Vexmora runs from
# its folder, an install or uninstall changes nothing and says so. The installer, the uninstaller
# and the soxr DLL carry their own version details.
#   installer-installs-and-uninstalls.sh SOURCE_DIR INSTALLER STAGED_FILES_DIR VERSION PREFIX_DIR WINDOW_PROBE
set -uo pipefail
source_dir="$1" installer="$2" staged="$3" version="$4" prefix_dir="$5" window_probe="$6"

source "$source_dir/scripts/wine-prefix"
source "$(dirname "${BASH_SOURCE[0]}")/free-ports.sh"
# No menu entries of the host's desktop for the shortcut the installer makes.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
# Only this test's own prefix and wineserver, never the one of the run that started it.
export WINEPREFIX="$prefix_dir"

# What the installer puts into the program's folder, besides its uninstaller.
shipped=(Vexmora.exe "Vexmora Plug-in Probe.exe" libsoxr.dll Vexmora.amxd THIRD-PARTY-NOTICES.txt
  fonts/Inter-Regular.otf fonts/Inter-Medium.otf fonts/Inter-SemiBold.otf fonts/Inter-Bold.otf)
failures=0
check() {
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
absent() { [ ! -e "$1" ]; }
same_bytes() { cmp -s "$1" "$2"; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexmora'
uninstall_entry() { wine_answer reg query "$uninstall_key" "$@"; }
entry_value_is() {
  local answer
  answer="$(uninstall_entry /v "$1")"
  grep -qE "^ +$1 +REG_SZ +$(sed 's/[][\.*^$]/\\&/g' <<<"$2")\$" <<<"$answer" && return 0
  echo "reg answered: ${answer:-nothing}"
  return 1
}
# A version resource's string (FILE KEY VALUE), read from the PE headers.
version_string_is() {
  grep -qxF -- "$2=$3" <<<"$(python3 "$source_dir/cmake/pe-resources.py" "$1" version 2>/dev/null)"
}
carries_version() { version_string_is "$1" ProductVersion "$version"; }
# The Start menu entry's arguments (UTF-16 in the shortcut file).
shortcut_passes() { python3 -c 'import sys; sys.exit(0 if sys.argv[2].encode("utf-16-le") in open(sys.argv[1], "rb").read() else 1)' "$1" "$2"; }
probe() { "$wine" "$window_probe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
# Wine's reg prints its "not found" on standard output; its exit code is 1 then.
no_uninstall_entry() { ! "$wine" reg query "$uninstall_key" </dev/null >/dev/null 2>&1; }

check "the installer's file name carries the version $version" \
  test "$(basename "$installer")" = "Vexmora-$version-setup.exe"
[ -f "$installer" ] || { echo "no installer at $installer"; exit 1; }
check "the installer's version resource names $version" carries_version "$installer"
check "the installer's version details describe it" version_string_is "$installer" FileDescription "Vexmora $version Setup"
check "... with the copyright line" version_string_is "$installer" LegalCopyright "Copyright (C) Vexmora"
check "the soxr DLL's version details describe it" version_string_is "$staged/libsoxr.dll" FileDescription "SoX Resampler library"
check "... with its authors' copyright line" version_string_is "$staged/libsoxr.dll" LegalCopyright "Copyright (c) 2007-18 robs@users.sourceforge.net"

started=$SECONDS
trap wine_prefix_stop EXIT
wine_prefix_make "$prefix_dir"
# One desktop process for the whole test, started for a program whose output goes nowhere: a probe
# whose output the test reads would otherwise start it when Setup had not yet, and the desktop,
# holding the probe's output, would keep the test waiting on that read until Setup ended, which
# waits for the probe's click.
wine_prefix_hold_desktop "$window_probe" || exit 1
echo "prefix ready in $((SECONDS - started)) s"
drive="$WINEPREFIX/drive_c"
user="$drive/users/$(id -un)"
program="$drive/Program Files/Vexmora"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Vexmora.lnk"
device="$user/Documents/Ableton/User Library/Presets/Audio Effects/Max Audio Effect/Vexmora.amxd"
helper_file="$user/Music/Vexmora/helper-app.txt"

"$wine" "$installer" /S </dev/null >/dev/null 2>&1
check "the silent install ends with exit code 0" test $? = 0
for name in "${shipped[@]}"; do
  check "Program Files\\Vexmora\\$name is the build's file" same_bytes "$program/$name" "$staged/$name"
done
check "the uninstaller is installed and carries the version" carries_version "$program/Uninstall.exe"
check "the uninstaller's version details describe it, not Setup" version_string_is "$program/Uninstall.exe" FileDescription "Vexmora Uninstaller"
check "... with the copyright line" version_string_is "$program/Uninstall.exe" LegalCopyright "Copyright (C) Vexmora"
check "the Start menu has an entry for Vexmora" test -f "$shortcut"
check "... which starts Vexmora as the user's start (its window shows)" shortcut_passes "$shortcut" "--started-by-user"
check "the uninstall entry names Vexmora" entry_value_is DisplayName Vexmora
check "the uninstall entry carries the version" entry_value_is DisplayVersion "$version"
check "the uninstall entry runs the installed uninstaller" \
  entry_value_is UninstallString '"C:\Program Files\Vexmora\Uninstall.exe"'
check "a silent install without /INSTALLDEVICE leaves Live's User Library alone" absent "$device"
check "... and writes no helper-app.txt" absent "$helper_file"

# Installing again over the first, now asking for the device.
"$wine" "$installer" /S /INSTALLDEVICE </dev/null >/dev/null 2>&1
check "the silent install with /INSTALLDEVICE ends with exit code 0" test $? = 0
check "/INSTALLDEVICE puts the device into Live's User Library" same_bytes "$device" "$staged/Vexmora.amxd"
check "/INSTALLDEVICE records the installed program's path" \
  test "$(cat "$helper_file" 2>/dev/null)" = 'C:\Program Files\Vexmora\Vexmora.exe'

# A newer Vexmora installed: this one refuses to replace it, changes nothing and ends with 4.
"$wine" reg add "$uninstall_key" /v DisplayVersion /d 99.0.0 /f </dev/null >/dev/null 2>&1
rm "$program/fonts/Inter-Bold.otf"
"$wine" "$installer" /S </dev/null >/dev/null 2>&1
check "a silent install over a newer Vexmora ends with exit code 4" test $? = 4
check "... and installs nothing" absent "$program/fonts/Inter-Bold.otf"
check "... and leaves the newer version's entry" entry_value_is DisplayVersion 99.0.0
# An older one installed: this one replaces it.
"$wine" reg add "$uninstall_key" /v DisplayVersion /d 1.0.0 /f </dev/null >/dev/null 2>&1
"$wine" "$installer" /S </dev/null >/dev/null 2>&1
check "a silent install over an older Vexmora ends with exit code 0" test $? = 0
check "... and installs this version" same_bytes "$program/fonts/Inter-Bold.otf" "$staged/fonts/Inter-Bold.otf"
check "... and its entry names this version" entry_value_is DisplayVersion "$version"

# As a user runs it: the welcome page says that Vexmora must not be running, the last page offers
# the device and a start of Vexmora, and the device installer's line shows after it.
title="Vexmora $version Setup"
"$wine" "$installer" </dev/null >/dev/null 2>&1 &
setup_pid=$!
welcome="$(probe texts "$title" "must not be running" 60)"
check "the welcome page says that Vexmora must not be running" \
  grep -qF "Vexmora must not be running while Setup works. If it is, quit it now" <<<"$welcome"
check "... not the stock text about other applications" bash -c '! grep -qi "close all other applications" <<<"$1"' _ "$welcome"
probe click "$title" "must not be running" 10 "Next >" >/dev/null
probe click "$title" "Destination Folder" 30 "Install" >/dev/null
finish="$(probe texts "$title" "Start Vexmora" 120)"
check "the last page offers to install the device" grep -qF "Install the Vexmora device in Ableton Live's User Library|1" <<<"$finish"
check "... and to start Vexmora" grep -qF "|Start Vexmora|1" <<<"$finish"
probe click "$title" "Start Vexmora" 10 "Finish" "Start Vexmora" 0 >/dev/null
result="$(probe texts "$title" "Vexmora.amxd" 60)"
echo "$result"
check "after it, the device installer's line shows" \
  grep -qF "control Static|Installed Vexmora.amxd in C:\\users\\$(id -un)\\Documents\\Ableton\\User Library\\Presets\\Audio Effects\\Max Audio Effect." <<<"$result"
probe click "$title" "Vexmora.amxd" 10 "OK" >/dev/null
# Bounded: a Setup still waiting (a click that did not reach it) fails here, not at the test's limit.
for attempt in $(seq 1 240); do kill -0 "$setup_pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$setup_pid" 2>/dev/null; then
  echo "Setup had not ended 120 s after its last page; its windows:"
  probe texts "$title" "" 1
  "$wine" taskkill /F /IM "$(basename "$installer")" </dev/null >/dev/null 2>&1
fi
wait "$setup_pid"
check "... and Setup ends with exit code 0" test $? = 0

# A device that cannot be installed (a file stands where Live's User Library goes): the silent
# install says so with exit code 3, the programs installed all the same.
mv "$user/Documents/Ableton" "$user/Documents/Ableton-kept"
printf 'not a folder' >"$user/Documents/Ableton"
"$wine" "$installer" /S /INSTALLDEVICE </dev/null >/dev/null 2>&1
check "a silent install whose device cannot be installed ends with exit code 3" test $? = 3
check "... with the programs installed" same_bytes "$program/Vexmora.exe" "$staged/Vexmora.exe"
rm "$user/Documents/Ableton"
mv "$user/Documents/Ableton-kept" "$user/Documents/Ableton"

# The user's own data, which no uninstall may touch.
mkdir -p "$user/Music/Vexmora/session-1" "$user/AppData/Roaming/Vexmora"
printf 'RIFF user audio' >"$user/Music/Vexmora/session-1/guide.wav"
printf '{"lastCheck": 1}' >"$user/AppData/Roaming/Vexmora/update-check.json"
kept="$(mktemp -d)"
trap 'wine_prefix_stop; rm -rf "$kept"' EXIT
cp -a "$user/Music/Vexmora" "$kept/Music"
cp -a "$user/AppData/Roaming/Vexmora" "$kept/AppData"
cp -a "$device" "$kept/device"

# The uninstaller copies itself to a temporary folder, starts that copy and returns at once: wait
# for the copy's work to show.
"$wine" "$program/Uninstall.exe" /S </dev/null >/dev/null 2>&1
for attempt in $(seq 1 60); do
  if [ ! -e "$program" ] && no_uninstall_entry; then break; fi
  sleep 0.5
done
check "the uninstall removes Program Files\\Vexmora" absent "$program"
check "the uninstall removes the Start menu entry" absent "$shortcut"
check "the uninstall removes the uninstall entry" no_uninstall_entry
check "nothing named Vexmora is left in Program Files" \
  test -z "$(find "$drive/Program Files" "$drive/ProgramData" -iname '*vexmora*' 2>/dev/null)"
check "the user's Music\\Vexmora is untouched" diff -r "$kept/Music" "$user/Music/Vexmora"
check "the user's AppData settings are untouched" diff -r "$kept/AppData" "$user/AppData/Roaming/Vexmora"
check "the device in Live's User Library stays (Live Sets use it)" same_bytes "$kept/device" "$device"

# While Vexmora runs from its folder, neither an install nor an uninstall changes anything: a silent
# one ends with exit code 2. This install goes to a folder without spaces (/D=), so that the
# uninstaller can run in place (_?=, which Wine cannot pass quoted) and give its exit code.
folder='C:\VexmoraRunning'
program="$drive/VexmoraRunning"
"$wine" "$installer" /S "/D=$folder" </dev/null >/dev/null 2>&1
check "a silent install with /D=$folder puts the programs there" same_bytes "$program/Vexmora.exe" "$staged/Vexmora.exe"
diagnostics="$user/Music/Vexmora/diagnostics"
check "Vexmora has not run before here" absent "$diagnostics"
reserve_port_base || { echo "no free ports found"; exit 1; }
base=$port_base
VEXMORA_INSTANCE="installer-test-$$" VEXMORA_PORT_BASE="$base" "$wine" "$program/Vexmora.exe" \
  </dev/null >/dev/null 2>&1 &
running_pid=$!
# Its storage folder's diagnostics folder shows that it runs (Wine 8's tasklist lists nothing).
for attempt in $(seq 1 120); do [ -d "$diagnostics" ] && break; sleep 0.5; done
check "Vexmora.exe runs from $folder" test -d "$diagnostics"
"$wine" "$installer" /S "/D=$folder" </dev/null >/dev/null 2>&1
check "a silent install while Vexmora runs ends with exit code 2" test $? = 2
"$wine" "$program/Uninstall.exe" /S "_?=$folder" </dev/null >/dev/null 2>&1
check "a silent uninstall while Vexmora runs ends with exit code 2" test $? = 2
for name in "${shipped[@]}"; do
  check "... and leaves $name in place" same_bytes "$program/$name" "$staged/$name"
done
check "... and the Start menu entry" test -f "$shortcut"
check "... and the uninstall entry" entry_value_is InstallLocation "$folder"
# Wine's taskkill can miss a process whose module list is changing: asked again while it runs.
for attempt in $(seq 1 40); do
  kill -0 "$running_pid" 2>/dev/null || break
  "$wine" taskkill /f /im Vexmora.exe </dev/null >/dev/null 2>&1
  sleep 0.5
done
"$wine" "$program/Uninstall.exe" /S "_?=$folder" </dev/null >/dev/null 2>&1
check "once Vexmora has ended, the silent uninstall ends with exit code 0" test $? = 0
# Run in place, the uninstaller cannot remove itself.
check "... and removes everything but the running uninstaller" \
  test "$(ls -A "$program" 2>/dev/null)" = Uninstall.exe
check "... and the uninstall entry" no_uninstall_entry

echo "installer test took $((SECONDS - started)) s"
if [ "$failures" = 0 ]; then
  wine_prefix_stop
  rm -rf "$prefix_dir"
  echo "install and uninstall left what they should"
  exit 0
fi
echo "$failures checks failed; the prefix stays for a look: $prefix_dir"
exit 1
