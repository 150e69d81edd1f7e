#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own: a silent install puts the programs,
# the device file and the notices into Program Files\Vexmora with a Start menu entry and an
# uninstall entry, and runs the device installer only when /INSTALLDEVICE asks; a silent
# uninstall then leaves nothing of the program but the user's own data. While Vexmora runs from
# its folder, an install or uninstall changes nothing and says so.
#   installer-installs-and-uninstalls.sh SOURCE_DIR INSTALLER STAGED_FILES_DIR VERSION PREFIX_DIR
set -uo pipefail
source_dir="$1" installer="$2" staged="$3" version="$4" prefix_dir="$5"

source "$source_dir/scripts/wine-prefix"
source "$(dirname "${BASH_SOURCE[0]}")/free-ports.sh"
# No menu entries of the host's desktop for the shortcut the installer makes.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
# Only this test's own prefix and wineserver, never the one of the run that started it.
export WINEPREFIX="$prefix_dir"

# What the installer puts into the program's folder, besides its uninstaller.
shipped=(Vexmora.exe "Vexmora Plug-in Probe.exe" libsoxr.dll Vexmora.amxd THIRD-PARTY-NOTICES.txt)
failures=0
check() {
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
absent() { [ ! -e "$1" ]; }
same_bytes() { cmp -s "$1" "$2"; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexmora'
uninstall_entry() { "$wine" reg query "$uninstall_key" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
entry_value_is() { uninstall_entry /v "$1" | grep -qE "^ +$1 +REG_SZ +$(sed 's/[][\.*^$]/\\&/g' <<<"$2")\$"; }
# The version resource's ProductVersion string (UTF-16, padded with NULs) is the version.
carries_version() {
  python3 -c 'import re, sys
key, value = (t.encode("utf-16-le") for t in ("ProductVersion", sys.argv[2]))
data = open(sys.argv[1], "rb").read()
sys.exit(0 if re.search(re.escape(key) + b"(\0\0)+" + re.escape(value) + b"\0\0", data) else 1)' "$1" "$version"
}
# Wine's reg prints its "not found" on standard output; its exit code is 1 then.
no_uninstall_entry() { ! "$wine" reg query "$uninstall_key" </dev/null >/dev/null 2>&1; }

check "the installer's file name carries the version $version" \
  test "$(basename "$installer")" = "Vexmora-$version-setup.exe"
[ -f "$installer" ] || { echo "no installer at $installer"; exit 1; }
check "the installer's version resource names $version" carries_version "$installer"

started=$SECONDS
trap wine_prefix_stop EXIT
wine_prefix_make "$prefix_dir"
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
check "the Start menu has an entry for Vexmora" test -f "$shortcut"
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
base="$(free_port_base)" || { echo "no free ports found"; exit 1; }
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
"$wine" taskkill /f /im Vexmora.exe </dev/null >/dev/null 2>&1
for attempt in $(seq 1 40); do kill -0 "$running_pid" 2>/dev/null || break; sleep 0.5; done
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
