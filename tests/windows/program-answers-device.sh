#!/usr/bin/env bash
# Starts Vexmora.exe under Wine on ports and an instance name of its own, waits until a device
# client holding the device lease has its ping answered, then asks it to close the way Windows
# does (taskkill without /F sends WM_CLOSE) and expects it to end by itself with exit code 0
# and stop answering.
#   program-answers-device.sh WINE VEXMORA_EXE WINDOWS_DEVICE_EXE [LINUX_DEVICE]
set -uo pipefail
wine="$1" program="$2" windows_device="$3" linux_device="${4:-}"

device=("$wine" "$windows_device")
if [ -n "$linux_device" ] && [ -x "$linux_device" ]; then
  device=("$linux_device")
fi
echo "device client: ${device[*]}"

source "$(dirname "${BASH_SOURCE[0]}")/free-ports.sh"
base="$(free_port_base)" || { echo "no free ports found"; exit 1; }

log="$(mktemp)"
device_log="$(mktemp)"
trap 'rm -f "$log" "$device_log"' EXIT
VEXMORA_INSTANCE="windows-test-$$" VEXMORA_PORT_BASE="$base" "$wine" "$program" >"$log" 2>&1 &
pid=$!

# Output goes through a file: a Wine service started by the client could hold a pipe open.
device_arguments=(--command-port "$base" --reply-port 0 --lease-port $((base + 3)) --lease-reply-port 0)
device_run() {
  "${device[@]}" "${device_arguments[@]}" "$@" >"$device_log" 2>&1 </dev/null
}
answers_ping() { device_run ping; grep -q '"cmd": "ping"' "$device_log"; }
# Listening: any reply to a ping (without the lease it refuses, but it answers).
answered=""
for attempt in $(seq 1 120); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "Vexmora.exe ended before it answered:"; cat "$log"; exit 1
  fi
  if answers_ping; then answered=1; break; fi
  sleep 0.5
done
if [ -z "$answered" ]; then
  echo "Vexmora.exe did not answer a ping on 127.0.0.1:$base within 60 s:"; cat "$log"
  kill "$pid" 2>/dev/null; exit 1
fi

# The device holds the lease while the close request comes, so Vexmora ends on the request,
# not because its device let go.
"${device[@]}" "${device_arguments[@]}" claim ping sleep 60 release >"$device_log" 2>&1 </dev/null &
device_pid=$!
for attempt in $(seq 1 60); do
  grep -q '"cmd": "ping"' "$device_log" && break
  sleep 0.5
done
cat "$device_log"
if ! grep '"cmd": "ping"' "$device_log" | grep -q '"ok": true'; then
  echo "the device holding the lease had its ping refused"; kill "$pid" "$device_pid" 2>/dev/null; exit 1
fi

"$wine" taskkill /im "$(basename "$program")" </dev/null
status=""
for attempt in $(seq 1 40); do
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; break; fi
  sleep 0.5
done
kill "$device_pid" 2>/dev/null
if [ -z "$status" ]; then
  echo "Vexmora.exe did not end within 20 s of the close request:"; cat "$log"
  kill "$pid" 2>/dev/null; exit 1
fi
[ "$status" = 0 ] || { echo "Vexmora.exe ended with $status:"; cat "$log"; exit 1; }
if answers_ping; then echo "something still answers on $base after Vexmora.exe ended"; exit 1; fi
echo "Vexmora.exe answered on 127.0.0.1:$base and ended on the close request"
