# Sourced by the tests that run the real Windows programs under Wine. A test goes:
#   source wine-program.sh
#   wine_program_begin NAME FOLDER   a Wine prefix of its own (FOLDER/NAME, made afresh), five free
#                                    ports ($port_base), an instance name of its own; on exit the
#                                    programs are stopped and the prefix removed, or kept when the
#                                    test did not call wine_program_passed
#   wine_program_install_vst3 BUNDLE...   copies VST3 bundles into the prefix's
#                                    C:\Program Files\Common Files\VST3
#   vexmora_start EXE                starts Vexmora.exe ($vexmora_pid, its output in $vexmora_out)
#   vexmora_wait_ready               until a ping is answered and the start-up plug-in search ended
#   device_run ARGS...               the device client once: output in $device_output, its status
#                                    returned; device_reply CMD its last reply to CMD. A run still
#                                    going after $device_run_limit s (VEXMORA_TEST_DEVICE_RUN_LIMIT_S,
#                                    180) fails the test with what it printed; every run's output
#                                    is kept in the test's folder (device-runs.out)
#   device_start_background ARGS...  the device client holding on meanwhile (output in $device_log);
#   device_wait_for TEXT SECONDS     until its output holds TEXT; device_stop_background ends it
#   device_hold_lease LIFECYCLE_ID   a device client that claims that device's lease and renews it
#                                    until device_release_lease (or the test's end), as Live's
#                                    device does between the user's presses: device runs with the
#                                    same --lifecycle-id act as that device, however late each starts
#   device_run_when_captured, device_start_background_when_captured   the same, with a Commit
#                                    pressed again while VocAlign's Capture has not ended
#   vexmora_close                    asks Vexmora.exe to close as Windows does; expects exit 0
#                                    within $vexmora_close_limit s (VEXMORA_TEST_CLOSE_LIMIT_S, 90)
#   vexmora_taskkill [/f]            taskkill of Vexmora.exe as given, sure to reach it (below)
#   vexmora_kill                     ends Vexmora.exe at once (taskkill /F)
#   vexmora_log_file                 prints the Linux path of Vexmora's runtime log
#   wine_edit_install EDITOR_BUNDLE  the stand-in ARA editor in the prefix's VST3 folder and named
#                                    in Vexmora's editor list
#   wine_demo_folder                 where a demo Set goes: the prefix's Documents\demo, so that Live
#                                    (the Windows device) and Vexmora.exe name its files alike
#                                    ($demo_linux, and $demo as Windows names it)
#   device_reply_ok CMD              whether the last device run's reply to CMD says "ok": true
#   wine_align_set STANDIN_VST3_FOLDER [standard|module-file]   the stand-in VocAlign installed
#                                    (see wine_align_install) and a Set with a Guide and two Dubs
#                                    written ($set_folder, $set_file)
#   fail MESSAGE                     says what went wrong (with Vexmora's output), exits 1
#   wine_program_passed              the test passed: its prefix is removed on exit
# The device client is the Windows one under Wine unless wine_program_linux_device names an
# executable Linux one (it then reaches Vexmora.exe over the host's loopback all the same).
set -uo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wine-prefix"
# The prefix's user folder is named after the login, which ctest's environment may not carry.
export USER="${USER:-$(id -un)}"

windows_device="" linux_device="" device=() vexmora_pid="" vexmora_exe="" vexmora_out=""
port_base="" wine_program_ok=0 device_background_pid="" wine_program_folder="" device_output=""
lease_holder_pid="" device_runs=0
# Not what the scenarios test: a generous bound, so that a device run that hangs is seen with its
# output rather than at the test's own limit.
device_run_limit="${VEXMORA_TEST_DEVICE_RUN_LIMIT_S:-180}"
# Nor how long a close takes (scripts/close-time.py measures that): under Wine on a busy machine the
# shutdown that a close request runs took more than 20 s.
vexmora_close_limit="${VEXMORA_TEST_CLOSE_LIMIT_S:-90}"

source "$(dirname "${BASH_SOURCE[0]}")/free-ports.sh"

fail() {
  # One line, so that the pass's account of its failures (scripts/wine-test-pass) carries it whole,
  # with the last device run's refusals or errors, or else its last lines.
  if [ "$device_runs" -gt 0 ]; then
    local said
    said="$(grep -E '"ok": false|^error' <<<"$device_output" | tail -n 2)"
    [ -n "$said" ] || said="$(tail -n 2 <<<"$device_output")"
    echo "FAIL: $* [device run $device_runs: $(cut -c1-300 <<<"$said" | paste -sd'|')]"
  else
    echo "FAIL: $*"
  fi
  if [ -n "$vexmora_out" ] && [ -s "$vexmora_out" ]; then echo "--- Vexmora.exe output"; cat "$vexmora_out"; fi
  if [ -s "$wine_program_folder/device-runs.out" ]; then
    echo "--- the last device runs (all of them in $wine_program_folder/device-runs.out)"
    tail -n 40 "$wine_program_folder/device-runs.out" | cut -c1-400
  fi
  exit 1
}

wine_program_end() {
  if [ -n "$vexmora_pid" ] && kill -0 "$vexmora_pid" 2>/dev/null; then vexmora_kill; fi
  device_stop_background
  device_release_lease
  wine_prefix_stop
  if [ "$wine_program_ok" = 1 ]; then
    rm -rf "$wine_program_folder"
  elif [ -n "$wine_program_folder" ]; then
    echo "prefix kept for a look: $wine_program_folder"
  fi
}

wine_program_begin() {
  wine_program_folder="$2/$1"
  trap wine_program_end EXIT
  local started=$SECONDS
  wine_prefix_make "$wine_program_folder/prefix"
  echo "Wine prefix made in $((SECONDS - started)) s: $WINEPREFIX"
  reserve_port_base || fail "no free ports found"
  export VEXMORA_PORT_BASE="$port_base" VEXMORA_INSTANCE="wine-$1-$$"
  # These scenarios do not test how long Vexmora.exe waits for its own message thread: a busy
  # machine under Wine gets a minute.
  export VEXMORA_TEST_HOP_LIMIT_MS=60000
  # Nor how long a silent device keeps its lease: one silent for 6 s (the shipped 3 s and as long
  # again in grace) loses it and Vexmora lets go of its session, as it should; on a loaded machine
  # that can be the device that holds the lease between presses (a Revert then asks for the Dub).
  export VEXMORA_TEST_LEASE_GRACE_MS=60000
  vexmora_out="$wine_program_folder/vexmora.out"
  device_log="$wine_program_folder/device.out"
}

wine_program_passed() { wine_program_ok=1; }

# The Windows user's folders in the prefix (Documents, Music, AppData/Roaming...).
wine_user_folder() { echo "$WINEPREFIX/drive_c/users/$(id -un)/$1"; }
wine_vst3_folder() { echo "$WINEPREFIX/drive_c/Program Files/Common Files/VST3"; }
# Windows path of a Linux one, and back.
wine_windows_path() { wine_answer winepath -w "$1"; }
wine_linux_path() { wine_answer winepath -u "$1"; }

wine_program_install_vst3() {
  local folder
  folder="$(wine_vst3_folder)"
  mkdir -p "$folder"
  cp -r "$@" "$folder/"
}

wine_program_devices() {
  windows_device="$1"
  device=("$wine" "$windows_device")
}
wine_program_linux_device() {
  if [ -n "${1:-}" ] && [ -x "$1" ]; then linux_device="$1" device=("$1"); fi
}

# Output goes through a file: a Wine service started by the client could hold a pipe open.
device_run() {
  local status started=$SECONDS
  device_runs=$((device_runs + 1))
  timeout -k 10 "$device_run_limit" "${device[@]}" --command-port "$port_base" --reply-port 0 \
    --lease-port $((port_base + 3)) --lease-reply-port 0 "$@" >"$device_log" 2>&1 </dev/null
  status=$?
  device_output="$(tr -d '\r' <"$device_log")"
  {
    echo "--- device run $device_runs: $* (status $status after $((SECONDS - started)) s)"
    echo "$device_output"
  } >>"$wine_program_folder/device-runs.out"
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    fail "device run $device_runs ($*) had not ended after $device_run_limit s; it printed: $(cut -c1-400 <<<"$device_output")"
  fi
  return "$status"
}
device_reply_ok() { grep -qF '"ok": true' <<<"$(device_reply "$1")"; }
# A device client that holds on in the background (e.g. claim ... sleep 60), writing to
# $device_log as it goes; device_stop_background ends it.
device_start_background() {
  "${device[@]}" --command-port "$port_base" --reply-port 0 --lease-port $((port_base + 3)) \
    --lease-reply-port 0 "$@" >"$device_log" 2>&1 </dev/null &
  device_background_pid=$!
}
device_stop_background() {
  [ -n "$device_background_pid" ] || return 0
  kill "$device_background_pid" 2>/dev/null
  wait "$device_background_pid" 2>/dev/null
  device_background_pid=""
}
# The lease is held from its first accepted claim on; a holder that cannot claim fails the test.
device_hold_lease() {
  local log="$wine_program_folder/lease-holder.out" attempt
  "${device[@]}" --command-port "$port_base" --reply-port 0 --lease-port $((port_base + 3)) \
    --lease-reply-port 0 --lifecycle-id "$1" --timeout-ms 120000 claim sleep 3600 >"$log" 2>&1 </dev/null &
  lease_holder_pid=$!
  for attempt in $(seq 1 240); do
    grep -q '^lease' "$log" 2>/dev/null && break
    kill -0 "$lease_holder_pid" 2>/dev/null || break
    sleep 0.5
  done
  grep -q '^lease' "$log" 2>/dev/null && ! grep -qE '^error|"rejected": ?true' "$log" ||
    fail "the lease of $1 was not held: $(cat "$log")"
}
device_release_lease() {
  [ -n "$lease_holder_pid" ] || return 0
  kill "$lease_holder_pid" 2>/dev/null
  wait "$lease_holder_pid" 2>/dev/null
  lease_holder_pid=""
}
# Until the background device's output holds TEXT, at most SECONDS.
device_wait_for() {
  local attempt
  for attempt in $(seq 1 "$(($2 * 2))"); do
    grep -qF -- "$1" "$device_log" 2>/dev/null && return 0
    sleep 0.5
  done
  return 1
}
# The reply line of a command in the last device run, e.g. device_reply commit.
device_reply() { grep -F "\"cmd\": \"$1\"" <<<"$device_output" | tail -n 1; }
# The last device run's output for the reader, each line cut short (replies carry waveforms).
device_show() { cut -c1-400 <<<"$device_output"; }

vexmora_start() {
  vexmora_exe="$1"
  "$wine" "$vexmora_exe" >>"$vexmora_out" 2>&1 </dev/null &
  vexmora_pid=$!
}

# Any answer to a ping (refused or not: without the lease it refuses, but the answer carries the
# state) without ALIGN "starting"; an unanswered ping on a busy machine tells nothing.
# Tests beside this one choose their ports too: one may take a port between our choice and
# Vexmora's bind. Vexmora then says so and ends, and is started once more on new ports. A ping is
# taken as Vexmora's only while it still runs (the other program may answer on the same port).
vexmora_lost_a_port() { grep -qaF "another program is using port" "$vexmora_out" 2>/dev/null; }
vexmora_wait_ready() {
  local attempt started=$SECONDS moved=0
  for attempt in $(seq 1 240); do
    if vexmora_lost_a_port && [ "$moved" = 0 ] && vexmora_wait_end 30; then
      echo "Vexmora.exe lost port $port_base or one after it to another program; started again on new ports"
      moved=1
      reserve_port_base || fail "no free ports found"
      export VEXMORA_PORT_BASE="$port_base"
      : >"$vexmora_out"
      vexmora_start "$vexmora_exe"
    fi
    kill -0 "$vexmora_pid" 2>/dev/null || fail "Vexmora.exe ended before it was ready: $(tr -d '\r' <"$vexmora_out" | tail -n 2)"
    device_run --timeout-ms 2000 ping
    if grep -qF '"cmd": "ping"' <<<"$device_output" &&
      ! grep -qF '"alignModuleState": "starting"' <<<"$device_output" && kill -0 "$vexmora_pid" 2>/dev/null && ! vexmora_lost_a_port; then
      echo "Vexmora.exe answering, start-up plug-in search ended, after $((SECONDS - started)) s"
      return 0
    fi
    sleep 0.5
  done
  fail "Vexmora.exe was not ready on 127.0.0.1:$port_base within 120 s"
}

vexmora_wait_end() {
  local attempt
  for attempt in $(seq 1 "$(($1 * 2))"); do
    if ! kill -0 "$vexmora_pid" 2>/dev/null; then
      wait "$vexmora_pid"
      vexmora_status=$?
      vexmora_pid=""
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# Wine's taskkill finds a process by the name of its first module, which it reads from the
# process's list of modules; while the process loads or unloads a module that read can fail, and
# taskkill then says it could not find the process and sends nothing (seen with a process that
# loads and frees a DLL in a loop: 2 of 40 requests; Vexmora loads modules as it searches for
# plug-ins and as JUCE needs them). It is asked again while Vexmora.exe still runs.
vexmora_taskkill() {
  local attempt said
  for attempt in $(seq 1 20); do
    said="$("$wine" taskkill "$@" /im "$(basename "$vexmora_exe")" </dev/null 2>&1 | tr -d '\r')"
    # What it did, so that a close that does not follow shows whether the request went out.
    echo "taskkill $*: $said"
    grep -qF "Could not find process" <<<"$said" || return 0
    kill -0 "$vexmora_pid" 2>/dev/null || return 0
    echo "Wine's taskkill did not find Vexmora.exe (its module list was changing); asked again"
    sleep 0.2
  done
  return 1
}

# taskkill without /F sends WM_CLOSE: Vexmora ends through its own shutdown. When it does not, the
# end of its log and where each of its threads waits are shown before the test fails.
vexmora_close() {
  vexmora_taskkill || fail "Wine's taskkill never found Vexmora.exe"
  if ! vexmora_wait_end "$vexmora_close_limit"; then
    vexmora_show_state
    fail "Vexmora.exe did not end within $vexmora_close_limit s of the close request"
  fi
  [ "$vexmora_status" = 0 ] || fail "Vexmora.exe ended with $vexmora_status"
}

vexmora_show_state() {
  local log
  log="$(vexmora_log_file)"
  echo "--- the end of Vexmora's log"
  [ -n "$log" ] && tail -n 30 "$log"
  echo "--- where the threads of $(basename "$vexmora_exe") wait"
  # winedbg prints every process's threads; the program's own blocks are kept, and its own frames
  # named (winedbg does not read MinGW's line tables: addr2line does).
  timeout 120 "${wine_debugger[@]}" --command "bt all" </dev/null 2>/dev/null | tr -d '\r' |
    awk -v name="$(basename "$vexmora_exe")" '/^Backtracing for thread/ { keep = index($0, name) > 0 } keep' |
    python3 -c 'import re, subprocess, sys
lines = sys.stdin.read().splitlines()
frames = [re.search(r"(0x[0-9a-f]+) in vexmora \(", line) for line in lines]
addresses = [f.group(1) for f in frames if f]
names = subprocess.run(["x86_64-w64-mingw32-addr2line", "-f", "-C", "-p", "-e", sys.argv[1]] + addresses,
                       capture_output=True, text=True).stdout.splitlines() if addresses else []
named = iter(names)
for line, frame in zip(lines, frames):
    print((line[:line.index(" in vexmora")] + " " + next(named, "?")) if frame else line[:240])' "$vexmora_exe"
}

vexmora_kill() {
  vexmora_taskkill /f
  vexmora_wait_end 20 || { kill -9 "$vexmora_pid" 2>/dev/null; vexmora_pid=""; }
}

vexmora_log_file() {
  local windows
  windows="$(grep -a -o 'Vexmora log: .*' "$vexmora_out" | tail -n 1 | cut -d' ' -f3- | tr -d '\r')"
  [ -n "$windows" ] && wine_linux_path "$windows"
}

# A member of a JSON file's top-level object, or of the object a Set's clip holds:
#   json_member FILE KEY        json_clip_file SET_FILE CLIP (Linux path of the clip's file)
#   json_clip_named SET_FILE CLIP (the clip's file as the Set names it)
json_member() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' "$1" "$2" 2>/dev/null; }
json_clip_named() {
  python3 -c 'import json,sys
for c in json.load(open(sys.argv[1]))["clips"]:
    if c["name"] == sys.argv[2]: print(c["file"])' "$1" "$2" 2>/dev/null
}
json_clip_file() { set_file_path "$1" "$(json_clip_named "$1" "$2")"; }
# The Linux path of a file as SET_FILE names it (a Windows path, or one relative to the Set).
set_file_path() {
  case "$2" in
    [A-Za-z]:\\*) wine_linux_path "$2" ;;
    "") ;;
    *) echo "$(dirname "$1")/$2" ;;
  esac
}
checksum() { sha256sum "$1" 2>/dev/null | cut -d' ' -f1; }
# A file in a few words (size and checksum, or that it is missing), and what a Set's clip plays
# (the path the Set names, the Linux path it is, and that file): what a failed check says.
file_account() { if [ -f "$1" ]; then echo "$(stat -c %s "$1") bytes, sha256 $(checksum "$1" | cut -c1-16)"; else echo "missing"; fi; }
clip_file_account() {
  local named linux
  named="$(json_clip_named "$1" "$2")"
  linux="$(set_file_path "$1" "$named")"
  if [ -z "$named" ]; then
    echo "the Set names no file for $2"
  elif [ -z "$linux" ]; then
    echo "the Set names $named, for which no Linux path was found"
  else
    echo "the Set names $named ($linux): $(file_account "$linux")"
  fi
}

wine_edit_install() {
  wine_program_install_vst3 "$1"
  local settings
  settings="$(wine_user_folder AppData/Roaming)/Vexmora"
  mkdir -p "$settings"
  printf '{"editors":[{"id":"ara.standin-editor","name":"Stand-in ARA Editor","vendor":"Vexmora Stand-ins","version":"1.0.0","path":"%s","araClass":"Stand-in ARA Editor"}]}' \
    'C:\\Program Files\\Common Files\\VST3\\StandinAraEditor.vst3' >"$settings/ara-editors.json"
}

wine_demo_folder() {
  demo_linux="$(wine_user_folder Documents)/demo"
  demo="$(wine_windows_path "$demo_linux")"
  [ -n "$demo" ] || fail "no Windows path for $demo_linux"
}

# The stand-in VocAlign from STANDIN_VST3_FOLDER installed, and the Set of wine-audio.py in the
# Windows user's Documents: $set_folder (Linux path), $set_file (its set.json as Windows names it).
wine_align_set() {
  wine_align_install "$1" "${2:-standard}"
  set_folder="$(wine_user_folder Documents)/Set"
  python3 "$(dirname "${BASH_SOURCE[0]}")/wine-audio.py" write-set "$set_folder" || fail "the Set could not be written"
  set_file="$(wine_windows_path "$set_folder/set.json")"
}

# The stand-in VocAlign as the user may have it: "standard", its bundle in the VST3 folder;
# "module-file", its bundle in a folder of the user's own, chosen in Vexmora as the module file
# inside the bundle (what a Windows file dialog hands over for a .vst3 bundle).
wine_align_install() {
  case "$2" in
    standard) wine_program_install_vst3 "$1/VocAlign.vst3" ;;
    module-file)
      mkdir -p "$WINEPREFIX/drive_c/Plugins"
      cp -r "$1/VocAlign.vst3" "$WINEPREFIX/drive_c/Plugins/"
      local settings
      settings="$(wine_user_folder AppData/Roaming)/Vexmora"
      mkdir -p "$settings"
      printf '%s' '{"schemaVersion":4,"alignDefault":"","editDefault":"","editQualificationSelection":"","proCustom":"","standardCustom":"","vocalign7Custom":"C:\\Plugins\\VocAlign.vst3\\Contents\\x86_64-win\\VocAlign.vst3","melodyneCustom":"","voviousCustom":""}' \
        >"$settings/integration-settings.json"
      ;;
    *) fail "no such way to install VocAlign: $2" ;;
  esac
}

# VocAlign's Capture ends on its own time after Align, later on a busy machine; until then a
# Commit is refused with "has not changed this Dub yet" and the user presses it again, as these do.
#   device_run_when_captured ARGS...            device_run, pressed again while refused so
#   device_start_background_when_captured ARGS... device_start_background, until its Commit is
#                                               answered otherwise (the answer is in $device_log)
not_captured='VocAlign has not changed this Dub yet'
device_run_when_captured() {
  local attempt
  for attempt in $(seq 1 30); do
    device_run "$@"
    grep -qF "$not_captured" <<<"$(device_reply commit)" || return 0
    sleep 1
  done
  fail "VocAlign's Capture did not end within 30 Commits"
}
device_start_background_when_captured() {
  local attempt
  for attempt in $(seq 1 30); do
    device_start_background "$@"
    device_wait_for '"cmd": "commit"' 60 || fail "the Commit was not answered"
    grep -qF "$not_captured" "$device_log" || return 0
    device_stop_background
    sleep 1
  done
  fail "VocAlign's Capture did not end within 30 Commits"
}
