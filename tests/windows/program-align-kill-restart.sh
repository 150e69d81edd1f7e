#!/usr/bin/env bash
# Vexmora.exe under Wine ended by taskkill /F while Live applies its Commit (Live has put the
# aligned file in the Set and not yet reported), then started again. Nothing the user had is lost:
# the original and its protected copy keep the original bytes, the record says the Commit is
# unfinished and names files that are there, and the restarted program refuses ALIGN for that
# device, and Live's late report, until the change is resolved; ending it changes nothing.
#   program-align-kill-restart.sh VEXMORA_EXE WINDOWS_DEVICE_EXE STANDIN_VST3_FOLDER FOLDER
source "$(dirname "$0")/wine-program.sh"
program="$1"
wine_program_devices "$2"
wine_program_begin align-kill-restart "$4"
wine_align_set "$3"
original="$(checksum "$set_folder/dub1.wav")"
session="$(wine_user_folder Music)/Vexmora/sessions/s1-device-A"
uncertain="ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes."

# What the kill left, checked after the kill, after the restart's refusals and after its end.
expect_left_as_killed() {
  local what="$1" failures=0 record="$session/recovery.json" file
  [ "$(checksum "$set_folder/dub1.wav")" = "$original" ] || { echo "$what: the original Dub changed"; failures=$((failures + 1)); }
  [ "$(checksum "$session/prepared-dub.wav")" = "$original" ] ||
    { echo "$what: the protected copy does not hold the original bytes"; failures=$((failures + 1)); }
  [ "$(json_member "$record" state)" = pendingCommit ] ||
    { echo "$what: the record's state is '$(json_member "$record" state)', not pendingCommit"; failures=$((failures + 1)); }
  [ "$(json_member "$record" preparedPath)" = "$(wine_windows_path "$session/prepared-dub.wav")" ] ||
    { echo "$what: the record names another protected copy"; failures=$((failures + 1)); }
  for key in activePath pendingPath; do
    file="$(json_member "$record" "$key")"
    if [ -n "$file" ] && [ ! -f "$(wine_linux_path "$file")" ]; then echo "$what: $key $file is missing"; failures=$((failures + 1)); fi
  done
  [ -n "$(json_member "$record" activePath)" ] || { echo "$what: the record names no active file"; failures=$((failures + 1)); }
  file="$(json_clip_file "$set_folder/set.json" Dub1)"
  case "$(basename "$file")" in
    aligned-*) [ -f "$file" ] || { echo "$what: the Set plays $file, which is missing"; failures=$((failures + 1)); } ;;
    *) echo "$what: the Set plays $file, not the aligned file Live put in"; failures=$((failures + 1)) ;;
  esac
  [ "$failures" = 0 ] || fail "$failures checks of what the kill left failed $what"
  echo "$what: original and protected copy intact, record pendingCommit, Live plays $(basename "$file")"
}

vexmora_start "$program"
vexmora_wait_ready
lease=(--lifecycle-id device-A --timeout-ms 120000)
# Live's device holds the lease from Align to the kill, however long the presses take to arrive.
device_hold_lease device-A
device_run "${lease[@]}" claim ping set "$set_file" edit setGuide Guide edit setDub Dub1 align sleep 3 release
grep -qF '"ok": true' <<<"$(device_reply align)" || { device_show; fail "Align was refused"; }

# Live replaces the clip and never reports; the device holds on meanwhile, as Live's device does.
device_start_background_when_captured "${lease[@]}" claim ping set "$set_file" misbehave never-report commit sleep 60
device_wait_for '"state": "applying"' 60 || { cat "$device_log"; fail "the Commit never reached \"applying\""; }
stopped_lines="$(grep -c 'Vexmora stopped.' "$(vexmora_log_file)")"
started=$SECONDS
vexmora_kill
[ -z "$vexmora_pid" ] || fail "Vexmora.exe did not end on taskkill /F"
echo "figure: Vexmora.exe ended $((SECONDS - started)) s after taskkill /F, with $vexmora_status"
device_stop_background
device_release_lease
# Killed, not shut down: no shutdown of its own ran.
[ "$(grep -c 'Vexmora stopped.' "$(vexmora_log_file)")" = "$stopped_lines" ] || fail "Vexmora.exe shut down instead of being killed"
expect_left_as_killed "after the kill"

started=$SECONDS
vexmora_start "$program"
vexmora_wait_ready
echo "figure: restarted and ready in $((SECONDS - started)) s"
operation="$(json_member "$session/recovery.json" operationId)"
device_run "${lease[@]}" claim ping set "$set_file" edit setGuide Guide edit setDub Dub1 align commit revert \
  send commitResult "{\"sessionId\":\"s1\",\"dubNumber\":1,\"resultProvided\":true,\"operationOk\":true,\"operationId\":\"$operation\"}" release
device_show
refused=0
for cmd in align commit revert; do
  grep -qF "\"error\": \"$uncertain\"" <<<"$(device_reply "$cmd")" || { echo "$cmd was not refused as uncertain"; refused=1; }
done
grep -qF '"error": "This report is for a change that has already ended. Files were kept."' <<<"$(device_reply commitResult)" ||
  { echo "Live's late report was not refused"; refused=1; }
grep -qF "\"error\": \"${uncertain%.} before changing the selected clips.\"" <<<"$(device_reply setDub)" ||
  { echo "the Dub could be changed"; refused=1; }
[ "$refused" = 0 ] || fail "the restarted program did not refuse ALIGN while the Commit is unfinished"
expect_left_as_killed "after the restart's refusals"

vexmora_close
[ "$(grep -c 'Vexmora stopped.' "$(vexmora_log_file)")" -gt "$stopped_lines" ] || fail "the restarted program's own shutdown left no line"
expect_left_as_killed "after the restarted program ended"
wine_program_passed
