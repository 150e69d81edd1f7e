#!/usr/bin/env bash
# Vexmora.exe as its users meet it, under Wine's X11 driver on a virtual display (where Wine has a
# notification area, as Windows does): installed by the installer and started from its Start menu
# entry, its window shows and comes to the front; a second start from the entry brings it to the
# front again past another program's window; a start by the device in Live (no argument) stays in
# the tray; a close request ends it, also with a device connected. Started with no console and no
# standard output (as from Explorer), its one-line messages show in a message box.
#   program-as-users-meet-it.sh INSTALLER WINDOW_PROBE WINDOWS_DEVICE_EXE FOLDER
# Run it on an X display (xvfb-run -a).
display="${DISPLAY:-}"
source "$(dirname "$0")/wine-program.sh"
installer="$1" window_probe="$2"
wine_program_devices "$3"
[ -n "$display" ] || fail "no X display: run this under xvfb-run -a"
export DISPLAY="$display" WINE_GRAPHICS=x11
wine_program_begin as-users-meet-it "$4"
# One desktop process (with the notification area) for the whole test, started for a program whose
# output goes nowhere: otherwise a probe whose output the test reads could start it and hold that
# read open until the desktop ends.
wine_prefix_hold_desktop "$window_probe" || fail "Wine's desktop did not start"

failures=0
check() {
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
probe() { "$wine" "$window_probe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
has_line() { grep -qxF -- "$2" <<<"$1"; }
entry='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Vexmora.lnk'
program='C:\Program Files\Vexmora\Vexmora.exe'
# The Start menu entry opened as Explorer opens it (Wine's start resolves the shortcut).
start_from_menu() { "$wine" start "$entry" </dev/null >>"$vexmora_out" 2>&1; }
# Until a ping is answered with the start-up plug-in search ended.
wait_answering() {
  local attempt
  for attempt in $(seq 1 120); do
    device_run --timeout-ms 2000 ping
    if grep -qF '"cmd": "ping"' <<<"$device_output" && ! grep -qF '"alignModuleState": "starting"' <<<"$device_output"; then
      return 0
    fi
    sleep 0.5
  done
  fail "Vexmora.exe was not answering on 127.0.0.1:$port_base within 60 s"
}
processes() { probe processes Vexmora.exe; }
# Until Vexmora's windows, as the probe lists them ($windows), hold LINE, at most SECONDS: a window
# shown or brought to the front gets there some hops later, later still on a busy machine.
windows_come_to() {
  local attempt
  for attempt in $(seq 1 "$(($2 * 4))"); do
    windows="$(probe windows Vexmora.exe)"
    has_line "$windows" "$1" && return 0
    sleep 0.25
  done
  x_focus_report
  return 1
}
# What the X server holds when Wine's foreground is not where a check expects it: its input focus
# and the top-level windows shown, so that a failure says which window took the focus.
x_focus_report() {
  local focus pointer
  focus="$(xdotool getwindowfocus -f 2>/dev/null)"
  pointer="$(xdotool getmouselocation --shell 2>/dev/null | sed -n 's/^WINDOW=//p')"
  # 1 is PointerRoot: the focus follows the pointer.
  [[ "$focus" =~ ^[0-9]+$ ]] && [ "$focus" != 1 ] && focus="$(printf '0x%x' "$focus")"
  [[ "$pointer" =~ ^[0-9]+$ ]] && pointer="$(printf '0x%x' "$pointer")"
  echo "X input focus: $focus (1: it follows the pointer); the pointer is over $pointer"
  echo "X windows shown:"
  xwininfo -root -children 2>&1 | grep -E '^ +0x' | while read -r id rest; do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "  $id $rest"
  done
}
log_file() { echo "$(wine_user_folder Music)/Vexmora/diagnostics/vexmora.log"; }
# Asks Vexmora.exe to close as taskkill does and waits for its end: "ended after N ms, exit C".
close_and_time() {
  local ended
  ended="$(probe close Vexmora.exe 20)"
  echo "close request: $ended"
  grep -qE '^ended after [0-9.]+ ms, exit 0$' <<<"$ended"
}

"$wine" "$installer" /S </dev/null >/dev/null 2>&1 || fail "the installer ended with $?"

# The user's start, from the Start menu entry. Wine's X11 driver traces its X events for this
# one, so that a window not in front says which focus changes it saw.
# Every change of the foreground meanwhile is kept: under Wine, a window that takes it and then
# goes with its process leaves it to no window at all.
"$wine" "$window_probe" foreground-changes 60 </dev/null >"$wine_program_folder/foreground.out" 2>/dev/null &
foreground_watch=$!
WINEDEBUG=-all,+event start_from_menu
wait_answering
if ! windows_come_to "window Vexmora|0|1" 30; then
  echo "Vexmora.exe's focus events:"
  tr -d '\r' <"$vexmora_out" | grep -aE 'Focus(In|Out)|focus|foreground| fg ' | tail -n 60
  echo "The foreground's changes from before the start on (ms):"
  tr -d '\r' <"$wine_program_folder/foreground.out" | tail -n 40
fi
kill "$foreground_watch" 2>/dev/null
wait "$foreground_watch" 2>/dev/null
echo "$windows"
check "a start from the Start menu shows the window, in front" has_line "$windows" "window Vexmora|0|1"

# Another program in front, then a second start from the entry.
probe decoy 60 >"$wine_program_folder/decoy.out" &
decoy=$!
for attempt in $(seq 1 120); do grep -q "decoy shown" "$wine_program_folder/decoy.out" && break; sleep 0.25; done
windows_come_to "window Vexmora|0|0" 30
check "another program's window came to the front" has_line "$windows" "window Vexmora|0|0"
start_from_menu
for attempt in $(seq 1 60); do
  grep -qF "Vexmora was started again: its window comes to the front." "$(log_file)" 2>/dev/null && [ "$(processes)" = 1 ] && break
  sleep 0.25
done
check "the second start ended and left one Vexmora.exe" test "$(processes)" = 1
check "... which says it was started again" grep -qF "Vexmora was started again: its window comes to the front." "$(log_file)"
windows_come_to "window Vexmora|0|1" 30
echo "$windows"
check "... and whose window is in front again" has_line "$windows" "window Vexmora|0|1"
kill "$decoy" 2>/dev/null
wait "$decoy" 2>/dev/null
check "a close request ends the shown program with 0" close_and_time

# The device's start: no argument, the window stays hidden in the tray; closed with the device
# connected.
"$wine" "$program" </dev/null >>"$vexmora_out" 2>&1 &
wait_answering
check "a start by the device shows no window" has_line "$(probe windows Vexmora.exe)" "none"
device_start_background claim ping sleep 60 release
device_wait_for '"cmd": "ping"' 30 || fail "the device's ping was not answered"
check "a close request ends it with a device connected, with 0" close_and_time
device_stop_background

# Quit from the tray's menu, as the welcome page of Setup tells users to quit: a right click on the
# icon in Wine's notification area, then Quit Vexmora, the menu's last item, with the mouse on the
# virtual display. The menu's own way down waits on the desktop here (seconds without a window
# manager): the program must end with its menu still on screen, not after taking it down.
x_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
stops_before="$(grep -cF "Vexmora stopped." "$(log_file)")"
"$wine" "$program" </dev/null >>"$vexmora_out" 2>&1 &
tray_pid=$!
wait_answering
tray_window=""
for attempt in $(seq 1 120); do tray_window="$(x_window '^Wine System Tray$')"; [ -n "$tray_window" ] && break; sleep 0.25; done
[ -n "$tray_window" ] || fail "Wine's notification area did not show"
eval "$(xdotool getwindowgeometry --shell "$tray_window")"
# The first icon's cell, from the left.
xdotool mousemove $((X + 10)) $((Y + HEIGHT / 2)) click 3
menu_window=""
for attempt in $(seq 1 120); do menu_window="$(x_window '^menu$')"; [ -n "$menu_window" ] && break; sleep 0.25; done
[ -n "$menu_window" ] || fail "the tray's menu did not show after a right click on the icon"
# A menu takes no button's release as a choice in its first quarter second, where the release of
# the click that opened it may still come: a user's choice comes later, and so does this one
# (a click at once is ignored, and the menu stays open).
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$menu_window")"
clicked_ms=$(date +%s%3N)
# The last item's middle: the menu's border is 5 pixels, an item 28 high.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 5 - 14)) click 1
menu_seen=1 ended=0
for attempt in $(seq 1 1200); do
  menu_now=0
  [ -n "$(x_window '^menu$')" ] && menu_now=1
  if ! kill -0 "$tray_pid" 2>/dev/null; then ended=1; break; fi
  menu_seen=$menu_now
  sleep 0.05
done
echo "tray Quit: the program ended $(($(date +%s%3N) - clicked_ms)) ms after the click (ended $ended, menu on screen until then $menu_seen)"
check "Quit from the tray's menu ends the program" test "$ended" = 1
[ "$ended" = 1 ] || "$wine" taskkill /F /IM Vexmora.exe </dev/null >/dev/null 2>&1
wait "$tray_pid"
check "... with 0" test $? = 0
check "... through its own shutdown" test "$(grep -cF "Vexmora stopped." "$(log_file)")" -gt "$stops_before"
check "... with its menu still on screen: the quit did not wait for the menu to go" test "$menu_seen" = 1

# Without a console: the device installer's line and why it cannot start, in a message box.
result="$(probe without-console 60 "$program" --install-device)"
echo "$result"
check "the device installer's line shows in a message box" \
  grep -qF "message Vexmora|Installed Vexmora.amxd in C:\\users\\$(id -un)\\Documents\\Ableton\\User Library" <<<"$result"
check "... and it ends with 0 once answered" has_line "$result" "exit 0"
# The command port taken by another program (the closed Vexmora's connections may still linger).
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); print("holding", flush=True); time.sleep(60)' "$port_base" \
  >"$wine_program_folder/holder.out" 2>&1 &
holder=$!
for attempt in $(seq 1 40); do grep -q holding "$wine_program_folder/holder.out" && break; sleep 0.25; done
result="$(probe without-console 60 "$program")"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
echo "$result"
check "a start that cannot take its port says why in a message box" grep -qF "message Vexmora|Vexmora cannot start: " <<<"$result"
check "... and ends with 1 once answered" has_line "$result" "exit 1"

[ "$failures" = 0 ] || fail "$failures checks failed"
echo "Vexmora.exe behaved as its users meet it"
wine_program_passed
