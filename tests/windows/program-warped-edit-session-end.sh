#!/usr/bin/env bash
# A warped clip in EDIT under Wine with Live as a Windows process of its own, then the end of the
# Windows session with the EDIT session open. Live is the stand-in Live program
# ("Ableton Live 12 Suite.exe") over the demo Set: a real window with a real menu bar, which
# Vexmora.exe finds by its process, refreshes with WM_INITMENUPOPUP and sends Consolidate as a
# posted WM_COMMAND, all through the system. The one step Wine cannot carry across processes,
# reading the menu's items, comes from the menus the Live program publishes
# (VEXMORA_TEST_LIVE_MENU_FILE; see platform/live-host.h).
#   1. With two Lives running, the warped Consolidate is refused and neither Live is sent anything.
#   2. The warped walkthrough: Consolidate, the copy, the Undo proof, the device's Undo and the
#      level-matched copy opened in EDIT and committed, with every reply and file checked.
#   3. Log-off with the EDIT session open, the messages sent as Windows sends them: the first asks
#      and keeps the session, a second one while the question shows lets it end, and Vexmora.exe
#      runs its own shutdown before it is ended; a restart opens the clip again.
#   4. The same at shut-down, sent by Wine's own end of the session (wineboot).
#   program-warped-edit-session-end.sh VEXMORA_EXE WINDOWS_DEVICE_EXE LIVE_EXE SESSION_END_EXE EDITOR_BUNDLE FOLDER WINDOW_PROBE_EXE
source "$(dirname "$0")/wine-program.sh"
program="$1" live_exe="$3" session_end="$4"
wav_scaled="$(dirname "$0")/wav-scaled.py"
gain=0.5
wine_program_devices "$2"
wine_program_begin warped-edit-session-end "$6"
# Vexmora.exe finds Live among the desktop's windows. A program started while the desktop process
# that the one before it started is closing keeps that desktop's windows, which the next desktop
# does not list (seen as the first Live missing when the second came): one desktop serves them all.
wine_prefix_hold_desktop "$7"
started=$SECONDS
wine_edit_install "$5"

wine_demo_folder
device_run demo-set "$demo" || fail "the demo Set was not written: $device_output"

# Live: "live: started pid=N window=W edit=E" in its log once its window shows.
live_pids=()
live_start() {
  local log="$demo_linux/live-$1.log"
  "$wine" "$live_exe" "$demo\\set.json" --menus "$demo\\live-menus-$1.json" --log "$demo\\live-$1.log" \
    >"$wine_program_folder/live-$1.out" 2>&1 </dev/null &
  live_pids+=($!)
  local attempt
  for attempt in $(seq 1 60); do
    grep -qF 'live: started' "$log" 2>/dev/null && return 0
    sleep 0.5
  done
  fail "the stand-in Live program did not start: $(cat "$wine_program_folder/live-$1.out")"
}
live_log() { tr -d '\r' <"$demo_linux/live-$1.log"; }
# For a failure: whether each Live still runs, what it logged, and the windows Vexmora.exe weighed.
lives_state() {
  local i=0 which
  for which in main second; do
    [ -e "$demo_linux/live-$which.log" ] || continue
    kill -0 "${live_pids[$i]}" 2>/dev/null && echo "--- Live ($which) runs" || echo "--- Live ($which) has ended: $(cat "$wine_program_folder/live-$which.out")"
    live_log "$which"
    i=$((i + 1))
  done
  echo "--- warped-prep.log"
  find "$wine_program_folder" -name warped-prep.log -exec tail -n 20 {} + 2>/dev/null
}
live_start main
edit_menu="$(live_log main | sed -n 's/.*edit=\(0x[0-9A-Fa-f]*\).*/\1/p' | head -n 1)"

export VEXMORA_TEST_LIVE_MENU_FILE="$demo\\live-menus-main.json" VEXMORA_STANDIN_EDITOR_GAIN="$gain" \
  VEXMORA_EDIT_REGION="/vxedit.wine$$"
vexmora_start "$program"
vexmora_wait_ready
# Vexmora.exe's own watch finds Live by its process, as it finds a running Live. Its look at
# Wine's process list took more than 10 s on a loaded machine.
log_file="$(vexmora_log_file)"
[ -n "$log_file" ] || fail "Vexmora.exe named no log"
for attempt in $(seq 1 120); do
  grep -qF 'Ableton Live is running.' "$log_file" && break
  sleep 0.5
done
grep -qF 'Ableton Live is running.' "$log_file" || fail "Vexmora.exe did not find the Live program running: $(cat "$log_file")"

reply_member() { device_reply "$1" | python3 -c 'import json,sys; print(json.loads(sys.stdin.read().split(": ", 1)[1]).get(sys.argv[1], ""))' "$2"; }
# How long Vexmora.exe takes to answer (opening the clip in the editor under Wine on a busy machine
# took past the device's own 5 s) is not what this scenario tests.
reply_wait=(--timeout-ms 120000)
device_ids=("${reply_wait[@]}" --live-program --lifecycle-id wine-warped claim ping set "$demo\\set.json")

# 1. Two Lives: nothing is sent to either.
live_start second
device_run "${device_ids[@]}" warped-prepare Double
device_show
consolidate_error="$(reply_member editWarpedConsolidate error)"
[ "$consolidate_error" = "More than one Ableton Live is running; Consolidate was not sent." ] ||
  fail "with two Lives the Consolidate was answered: $(device_reply editWarpedConsolidate)
$(lives_state)"
for which in main second; do
  if live_log "$which" | grep -q '^command '; then fail "Live ($which) was sent a command: $(live_log "$which")"; fi
done
kill "${live_pids[1]}" 2>/dev/null
wait "${live_pids[1]}" 2>/dev/null
echo "two Lives: refused, nothing sent"

# 2. The warped walkthrough with the one Live.
original="$(json_clip_file "$demo_linux/set.json" Double)"
device_run "${device_ids[@]}" warped-edit Double edit-commit
device_show
[ "$(reply_member editWarpedConsolidate message)" = "Preparing warped clip..." ] ||
  fail "Consolidate was not posted: $(device_reply editWarpedConsolidate)"
[ -n "$(reply_member editWarpedMarkCopied warpedUndoProof)" ] || fail "no Undo proof: $(device_reply editWarpedMarkCopied)"
device_reply_ok editWarpedAuthorizeUndo || fail "Undo was not authorized: $(device_reply editWarpedAuthorizeUndo)"
device_reply_ok editWarpedComplete || fail "the preparation did not complete: $(device_reply editWarpedComplete)"
copy_windows="$(reply_member editWarpedComplete warpedCopyPath)"
device_reply_ok editSelectClip && device_reply_ok editOpenEditor || fail "the copy did not open in EDIT"
grep -qF '"state": "applying"' <<<"$(device_reply editCommit)" || fail "the Commit did not answer \"applying\""
device_reply_ok editCommitResult || fail "Live's report of the Commit was not verified"

# What Live was sent, through its window: the Edit menu refreshed with its own handle (a look
# before the Consolidate, one just before it is sent, and one for each Undo proof) and one
# Consolidate.
refreshes="$(live_log main | grep -c "^init-menu-popup $edit_menu 1$")"
[ "$refreshes" -ge 3 ] || fail "Live's Edit menu ($edit_menu) was refreshed $refreshes times: $(live_log main)"
live_log main | grep -qx "uninit-menu-popup $edit_menu" || fail "the refresh was not closed: $(live_log main)"
[ "$(live_log main | grep -c '^command ')" = 1 ] && live_log main | grep -qx 'command 40001' ||
  fail "Live was not sent exactly one Consolidate: $(live_log main)"
consolidated="$demo_linux/Samples/Processed/Consolidate/double [consolidated 1].wav"
[ -s "$consolidated" ] || fail "Live wrote no consolidated file"
live_log main | grep -qF 'consolidated ' || fail "Live did not carry out the Consolidate: $(live_log main)"
undo_left="$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["fakeLive"]["undo"]))' "$demo_linux/set.json")"
[ "$undo_left" = 0 ] || fail "Live's Undo list still holds $undo_left entries after the device's Undo"
copy="$(wine_linux_path "$copy_windows")"
python3 "$wav_scaled" "$original" "$copy" 1 || fail "the level-matched copy is not the clip's audio"
committed="$(json_clip_file "$demo_linux/set.json" Double)"
[ "$committed" != "$original" ] || fail "the Set's clip plays the original after the Commit"
prepared="$(find "$(wine_user_folder Music)/Vexmora/sessions/edit" -name prepared.wav -type f | head -n 1)"
[ -n "$prepared" ] || fail "no sessions/edit/.../prepared.wav"
python3 "$wav_scaled" "$prepared" "$committed" "$gain" || fail "the committed file is not the copy's clip times $gain"
prep_log="$(wine_user_folder Music)/Vexmora/diagnostics/warped-prep.log"
grep -qE ' complete gen=[0-9]+ .* PASS restore=ok copy=' "$prep_log" || fail "warped-prep.log has no completed step: $(cat "$prep_log")"
echo "warped walkthrough: Consolidate posted to Live's window, copy made, Undo proven and done, copy committed"

# 3 and 4. The end of the session with the EDIT session open, as a quit from the system: the
# first asks ("Quit Vexmora?") and keeps the session, so every window of Vexmora.exe answers that
# it may not end and the EDIT session stays; the user ends the session again while the question
# shows, and Vexmora.exe lets it end and runs its own shutdown ("Vexmora stopped." in its log)
# before the system ends it. A restart then opens the clip in EDIT again.
device_run "${reply_wait[@]}" ping
grep -qF '"editSessionActive": true' <<<"$(device_reply ping)" || fail "no EDIT session is open"
stopped_lines() { grep -c 'Vexmora stopped\.' "$log_file"; }
session_kept() {
  local what="$1" before="$2"
  sleep 1
  kill -0 "$vexmora_pid" 2>/dev/null || fail "Vexmora.exe ended at the first $what with an EDIT session open"
  device_run "${reply_wait[@]}" ping
  grep -qF '"editSessionActive": true' <<<"$(device_reply ping)" || fail "the first $what closed the EDIT session"
  [ "$(stopped_lines)" = "$before" ] || fail "Vexmora.exe ran its shutdown at the first $what"
  echo "first $what: Vexmora.exe asked and kept the session; the EDIT session stays open"
}
session_ended() {
  local what="$1" before="$2"
  vexmora_wait_end 30 || fail "Vexmora.exe still runs 30 s after the second $what"
  [ "$(stopped_lines)" -gt "$before" ] || fail "Vexmora.exe was ended at the $what without running its shutdown: $(tail -n 5 "$log_file")"
}
logoff() {
  "$wine" "$session_end" logoff Vexmora.exe >"$wine_program_folder/logoff.out" 2>&1 </dev/null
  logoff_status=$?
  logoff_output="$(tr -d '\r' <"$wine_program_folder/logoff.out")"
  echo "$logoff_output"
}
before="$(stopped_lines)"
logoff
[ "$logoff_status" = 1 ] || fail "the first log-off with an EDIT session open was not kept ($logoff_status)"
grep -q '^query .* answered 1' <<<"$logoff_output" && fail "a window of Vexmora.exe let the first log-off go ahead"
session_kept log-off "$before"
started_end=$SECONDS
logoff
[ "$logoff_status" = 0 ] || fail "Vexmora.exe kept the second log-off too ($logoff_status)"
grep -q '^query .* answered 0' <<<"$logoff_output" && fail "a window of Vexmora.exe refused the second log-off"
session_ended log-off "$before"
echo "figure: the second log-off ended Vexmora.exe, its shutdown run, in $((SECONDS - started_end)) s"

vexmora_start "$program"
vexmora_wait_ready
# Wine's end of the session asks the processes in the order of their ids and ends each that lets it
# end: Live asked before Vexmora.exe would end, and Vexmora.exe would rightly close the EDIT session
# because Live quit. So Live runs anew until its id comes after the restarted Vexmora.exe's (Wine
# hands out ids in order until it reuses freed ones).
windows_pid() {
  local hex
  hex="$("${wine_debugger[@]}" --command "info process" </dev/null 2>/dev/null | tr -d '\r' |
    awk -v name="'$1'" '$NF == name { sub(/^=/, "", $1); print $1; exit }')"
  [ -n "$hex" ] && echo $((16#$hex))
}
vexmora_windows_pid="$(windows_pid Vexmora.exe)"
running_lines() { grep -cF 'Ableton Live is running.' "$log_file"; }
running_before="$(running_lines)" live_restarted=0
[ -n "$vexmora_windows_pid" ] || fail "the restarted Vexmora.exe's process id was not found"
for attempt in $(seq 1 6); do
  live_windows_pid="$(live_log main | sed -n 's/.*live: started pid=\([0-9]*\).*/\1/p' | tail -n 1)"
  [ "${live_windows_pid:-0}" -gt "$vexmora_windows_pid" ] || [ "$attempt" = 6 ] && break
  kill "${live_pids[0]}" 2>/dev/null
  wait "${live_pids[0]}" 2>/dev/null
  live_pids=()
  rm -f "$demo_linux/live-main.log"
  live_start main
  live_restarted=1
done
[ "${live_windows_pid:-0}" -gt "$vexmora_windows_pid" ] ||
  fail "Live's process id ($live_windows_pid) stayed before Vexmora.exe's ($vexmora_windows_pid)"
# Vexmora.exe's watch has seen the new Live once it says so again.
for attempt in $(seq 1 60); do
  [ "$live_restarted" = 0 ] || [ "$(running_lines)" -gt "$running_before" ] && break
  sleep 0.5
done
echo "Live ($live_windows_pid) is asked after Vexmora.exe ($vexmora_windows_pid) at the shut-down"
device_run "${device_ids[@]}" edit-select Double
device_reply_ok editSelectClip || fail "after the log-off the clip did not open in EDIT: $(device_reply editSelectClip)"
# Wine's own end of the session (wineboot) tells every process's windows in turn and stops at the
# first that keeps the session.
before="$(stopped_lines)"
"$wine" wineboot --end-session </dev/null >/dev/null 2>&1
session_kept shut-down "$before"
started_end=$SECONDS
"$wine" wineboot --end-session </dev/null >/dev/null 2>&1
session_ended shut-down "$before"
echo "figure: the second shut-down ended Vexmora.exe, its shutdown run, in $((SECONDS - started_end)) s"

echo "warped EDIT and the session's end under Wine passed in $((SECONDS - started)) s"
wine_program_passed
