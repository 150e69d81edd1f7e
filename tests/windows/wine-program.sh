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
#                                    returned
#   vexmora_close                    asks Vexmora.exe to close as Windows does; expects exit 0
#   vexmora_kill                     ends Vexmora.exe at once (taskkill /F)
#   vexmora_log_file                 prints the Linux path of Vexmora's runtime log
#   fail MESSAGE                     says what went wrong (with Vexmora's output), exits 1
#   wine_program_passed              the test passed: its prefix is removed on exit
# The device client is the Windows one under Wine unless wine_program_linux_device names an
# executable Linux one (it then reaches Vexmora.exe over the host's loopback all the same).
set -uo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wine-prefix"

windows_device="" linux_device="" device=() vexmora_pid="" vexmora_exe="" vexmora_out=""
port_base="" wine_program_ok=0 wine_program_folder="" device_output=""

# Five ports from the base (command, reply, panel, lease, lease reply), none of them taken by any
# socket, below the range the system hands out to outgoing connections.
wine_program_port_free() { [ -z "$(ss -Htuan "( sport = :$1 )")" ]; }
wine_program_free_ports() {
  local attempt candidate offset all_free
  for attempt in $(seq 1 50); do
    candidate=$((20000 + (RANDOM % 1200) * 10))
    all_free=1
    for offset in 0 1 2 3 4; do wine_program_port_free $((candidate + offset)) || all_free=0; done
    if [ "$all_free" = 1 ]; then port_base="$candidate"; return 0; fi
  done
  return 1
}

fail() {
  echo "FAIL: $*"
  if [ -n "$vexmora_out" ] && [ -s "$vexmora_out" ]; then echo "--- Vexmora.exe output"; cat "$vexmora_out"; fi
  exit 1
}

wine_program_end() {
  if [ -n "$vexmora_pid" ] && kill -0 "$vexmora_pid" 2>/dev/null; then vexmora_kill; fi
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null; done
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
  wine_program_free_ports || fail "no free ports found"
  export VEXMORA_PORT_BASE="$port_base" VEXMORA_INSTANCE="wine-$1-$$"
  vexmora_out="$wine_program_folder/vexmora.out"
  device_log="$wine_program_folder/device.out"
}

wine_program_passed() { wine_program_ok=1; }

# The Windows user's folders in the prefix (Documents, Music, AppData/Roaming...).
wine_user_folder() { echo "$WINEPREFIX/drive_c/users/$USER/$1"; }
wine_vst3_folder() { echo "$WINEPREFIX/drive_c/Program Files/Common Files/VST3"; }
# Windows path of a Linux one, and back.
wine_windows_path() { "$wine" winepath -w "$1" 2>/dev/null </dev/null | tr -d '\r'; }
wine_linux_path() { "$wine" winepath -u "$1" 2>/dev/null </dev/null | tr -d '\r'; }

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
  local status
  "${device[@]}" --command-port "$port_base" --reply-port 0 --lease-port $((port_base + 3)) \
    --lease-reply-port 0 "$@" >"$device_log" 2>&1 </dev/null
  status=$?
  device_output="$(tr -d '\r' <"$device_log")"
  return "$status"
}
# The reply line of a command in the last device run, e.g. device_reply commit.
device_reply() { grep -F "\"cmd\": \"$1\"" <<<"$device_output" | tail -n 1; }

vexmora_start() {
  vexmora_exe="$1"
  "$wine" "$vexmora_exe" >>"$vexmora_out" 2>&1 </dev/null &
  vexmora_pid=$!
}

# Any answer to a ping (refused or not: without the lease it refuses, but the answer carries the
# state) without ALIGN "starting"; an unanswered ping on a busy machine tells nothing.
vexmora_wait_ready() {
  local attempt started=$SECONDS
  for attempt in $(seq 1 240); do
    kill -0 "$vexmora_pid" 2>/dev/null || fail "Vexmora.exe ended before it was ready"
    device_run --timeout-ms 2000 ping
    if grep -qF '"cmd": "ping"' <<<"$device_output" &&
      ! grep -qF '"alignModuleState": "starting"' <<<"$device_output"; then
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

# taskkill without /F sends WM_CLOSE: Vexmora ends through its own shutdown.
vexmora_close() {
  "$wine" taskkill /im "$(basename "$vexmora_exe")" </dev/null >/dev/null 2>&1
  vexmora_wait_end 20 || fail "Vexmora.exe did not end within 20 s of the close request"
  [ "$vexmora_status" = 0 ] || fail "Vexmora.exe ended with $vexmora_status"
}

vexmora_kill() {
  "$wine" taskkill /f /im "$(basename "$vexmora_exe")" </dev/null >/dev/null 2>&1
  vexmora_wait_end 20 || { kill -9 "$vexmora_pid" 2>/dev/null; vexmora_pid=""; }
}

vexmora_log_file() {
  local windows
  windows="$(grep -a -o 'Vexmora log: .*' "$vexmora_out" | tail -n 1 | cut -d' ' -f3- | tr -d '\r')"
  [ -n "$windows" ] && wine_linux_path "$windows"
}
