#!/usr/bin/env bash
# Starts Vexmora.exe under Wine in a prefix of its own, on ports and an instance name of its own,
# waits until a device client holding the device lease has its ping answered, then asks it to
# close the way Windows does (taskkill without /F sends WM_CLOSE) and expects it to end by itself
# with exit code 0 and stop answering.
#   program-answers-device.sh VEXMORA_EXE WINDOWS_DEVICE_EXE FOLDER [LINUX_DEVICE]
source "$(dirname "$0")/wine-program.sh"
program="$1"
wine_program_devices "$2"
wine_program_linux_device "${4:-}"
echo "device client: ${device[*]}"
wine_program_begin answers-device "$3"

vexmora_start "$program"
vexmora_wait_ready

# The device holds the lease while the close request comes, so Vexmora ends on the request,
# not because its device let go.
device_run claim ping sleep 60 release &
device_pid=$!
for attempt in $(seq 1 60); do
  grep -q '"cmd": "ping"' "$device_log" 2>/dev/null && break
  sleep 0.5
done
cat "$device_log"
grep '"cmd": "ping"' "$device_log" | grep -q '"ok": true' || fail "the device holding the lease had its ping refused"

vexmora_close
kill "$device_pid" 2>/dev/null
device_run ping
if grep -q '"cmd": "ping"' <<<"$device_output"; then
  fail "something still answers on $port_base after Vexmora.exe ended"
fi
echo "Vexmora.exe answered on 127.0.0.1:$port_base and ended on the close request"
wine_program_passed
