#!/usr/bin/env bash
# EDIT in the Windows program end to end under Wine: the stand-in ARA editor installed in the
# prefix's Common Files\VST3 and named in the editor list, Vexmora.exe with the editor's gain at
# 0.5, the Windows device client as Live and the Windows stand-in Bridge playing in real time on
# the Local\ file mapping. A demo Set's clip is opened, heard through the Bridge (every sample the
# clip times the gain), committed and reverted with Live's result verified and the Set's file
# checked sample by sample and the session closed; then, with the clip open again, a close request
# only asks and a second one ends Vexmora.exe.
#   edit-end-to-end.sh VEXMORA_EXE WINDOWS_DEVICE_EXE BRIDGE_EXE EDITOR_BUNDLE FOLDER
source "$(dirname "$0")/wine-program.sh"
program="$1" bridge="$3" editor_bundle="$4"
wav_scaled="$(dirname "$0")/wav-scaled.py"
gain=0.5
wine_program_devices "$2"
wine_program_begin edit-end-to-end "$5"
started=$SECONDS

wine_edit_install "$editor_bundle"

export VEXMORA_STANDIN_EDITOR_GAIN="$gain" VEXMORA_EDIT_REGION="/vxedit.wine$$"
vexmora_start "$program"
vexmora_wait_ready

wine_demo_folder
device_ids=(--lifecycle-id wine-edit claim ping)
# Live's device holds the lease from the first press to the last, however late each arrives.
device_hold_lease wine-edit
# The file the Set's clip Double plays, as a Linux path.
set_clip_file() {
  python3 -c 'import json,sys; print(next(c["file"] for c in json.load(open(sys.argv[1]))["clips"] if c["name"] == "Double"))' \
    "$demo_linux/set.json" | {
    read -r path
    case "$path" in
      [A-Za-z]:*) wine_linux_path "$path" ;;
      *) echo "$demo_linux/$path" ;;
    esac
  }
}

device_run "${device_ids[@]}" demo-set "$demo" edit-open Double
echo "$device_output"
device_reply_ok editSelectClip || fail "\"editSelectClip\" did not open the session"
device_reply_ok editOpenEditor || fail "\"editOpenEditor\" did not show the editor"
edit_folder="$(wine_user_folder Music)/Vexmora/sessions/edit"
prepared="$(find "$edit_folder" -name prepared.wav -type f | head -n 1)"
[ -n "$prepared" ] || fail "no sessions/edit/.../prepared.wav"
original="$(set_clip_file)"
python3 "$wav_scaled" "$original" "$prepared" 1 || fail "prepared.wav is not the clip's audio"

# The Bridge in Live: 3 s from the clip's start (beat 5 at 120 BPM, 48 kHz), every block compared
# with the prepared clip times the editor's gain.
bridge_out="$wine_program_folder/bridge.out"
"$wine" "$bridge" play --stem "$VEXMORA_EDIT_REGION" --script start:120000,run:3 --expect "$(wine_windows_path "$prepared")" \
  --clip-start 120000 --gain "$gain" >"$bridge_out" 2>&1 </dev/null
bridge_status=$?
heard="$(tr -d '\r' <"$bridge_out" | grep -F '"mismatches"' | tail -n 1)"
figure() { sed -nE "s/.*\"$1\":([0-9]+).*/\1/p" <<<"$heard"; }
echo "Bridge figures: underruns $(figure underruns) of $(figure blocks) blocks, compared $(figure compared), mismatches $(figure mismatches)"
[ "$bridge_status" = 0 ] || fail "the Bridge ended with $bridge_status: $(cat "$bridge_out")"
[ "$(figure mismatches)" = 0 ] || fail "the Bridge heard mismatches: $heard"
[ "$(figure compared)" -gt 0 ] 2>/dev/null || fail "the Bridge compared nothing: $heard"

set_ids=(--lifecycle-id wine-edit claim ping set "$demo\\set.json" edit-clip Double)
# One change as Live plays it: ACTION (commit or revert), its command's name, the record's state
# and the gain the Set's new file must hold against the prepared clip. Leaves the file in $clip_file.
clip_file="$original"
change_clip() {
  local action="$1" command="$2" state="$3" file_gain="$4" before="$clip_file"
  device_run "${set_ids[@]}" "edit-$action"
  echo "$device_output"
  grep -qF '"state": "applying"' <<<"$(device_reply "$command")" || fail "the $action did not answer \"applying\""
  device_reply_ok "${command}Result" || fail "Live's report of the $action was not verified"
  clip_file="$(set_clip_file)"
  [ "$clip_file" != "$before" ] || fail "the Set's clip plays the same file after the $action"
  python3 "$wav_scaled" "$prepared" "$clip_file" "$file_gain" || fail "after the $action the Set's file is not the clip times $file_gain"
  grep -qF "\"$state\"" "$edit_folder/edit-recovery.json" || fail "edit-recovery.json does not say $state"
}
change_clip commit editCommit committed "$gain"
change_clip revert editRevert reverted 1

device_run "${set_ids[@]}" edit-close
echo "$device_output"
device_reply_ok editCloseSession || fail "the session did not close"

# With a session open the first close request only asks ("Quit Vexmora?"); a second one while
# the question shows quits. Were the first lost, the second would only ask and Vexmora.exe stay.
device_run "${set_ids[@]}" edit-select Double
device_reply_ok editSelectClip || fail "the clip did not open again after the session closed: $device_output"
vexmora_taskkill || fail "Wine's taskkill never found Vexmora.exe"
sleep 3
kill -0 "$vexmora_pid" 2>/dev/null || fail "Vexmora.exe ended on the first close request with an EDIT session open"
device_run ping
grep -qF '"editSessionActive": true' <<<"$(device_reply ping)" || fail "the EDIT session did not stay open on the first close request"
vexmora_close
echo "EDIT end to end under Wine passed in $((SECONDS - started)) s"
wine_program_passed
