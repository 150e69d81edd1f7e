#!/usr/bin/env bash
# Starts Vexmora.exe under Wine on ports and an instance name of its own, waits until a device
# client's ping is answered, then asks it to close the way Windows does (taskkill without /F
# sends WM_CLOSE) and expects it to end by itself with exit code 0 and stop answering.
#   program-answers-device.sh WINE VEXMORA_EXE WINDOWS_DEVICE_EXE [LINUX_DEVICE]
set -uo pipefail
wine="$1" program="$2" windows_device="$3" linux_device="${4:-}"

device=("$wine" "$windows_device")
if [ -n "$linux_device" ] && [ -x "$linux_device" ]; then
  device=("$linux_device")
fi
echo "device client: ${device[*]}"

# Five ports from the base (command, reply, panel, lease, lease reply), none of them taken.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
base=""
for attempt in $(seq 1 50); do
  candidate=$((30000 + (RANDOM % 2800) * 10))
  all_free=1
  for offset in 0 1 2 3 4; do port_free $((candidate + offset)) || all_free=0; done
  if [ "$all_free" = 1 ]; then base="$candidate"; break; fi
done
[ -n "$base" ] || { echo "no free ports found"; exit 1; }

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
VEXMORA_INSTANCE="windows-test-$$" VEXMORA_PORT_BASE="$base" "$wine" "$program" >"$log" 2>&1 &
pid=$!

ping_once() {
  "${device[@]}" --command-port "$base" --reply-port 0 --lease-port $((base + 3)) --lease-reply-port 0 ping 2>&1
}
answered=""
for attempt in $(seq 1 120); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "Vexmora.exe ended before it answered:"; cat "$log"; exit 1
  fi
  if reply="$(ping_once)"; then answered="$reply"; break; fi
  sleep 0.5
done
if [ -z "$answered" ]; then
  echo "Vexmora.exe did not answer a ping on 127.0.0.1:$base within 60 s:"; cat "$log"
  kill "$pid" 2>/dev/null; exit 1
fi
echo "$answered"

"$wine" taskkill /im "$(basename "$program")" </dev/null
status=""
for attempt in $(seq 1 120); do
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; break; fi
  sleep 0.5
done
if [ -z "$status" ]; then
  echo "Vexmora.exe did not end within 60 s of the close request:"; cat "$log"
  kill "$pid" 2>/dev/null; exit 1
fi
[ "$status" = 0 ] || { echo "Vexmora.exe ended with $status:"; cat "$log"; exit 1; }
if ping_once >/dev/null; then echo "something still answers on $base after Vexmora.exe ended"; exit 1; fi
echo "Vexmora.exe answered on 127.0.0.1:$base and ended on the close request"
