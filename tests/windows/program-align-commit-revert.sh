#!/usr/bin/env bash
# ALIGN end to end with Vexmora.exe under Wine: the stand-in VocAlign installed in the prefix's
# VST3 folder, a Set in the Windows user's Documents with a Guide at 44.1 kHz and two Dubs that
# run late (44.1 kHz mono, 48 kHz stereo), played by the Windows device client as Live. Align and
# Commit end verified, each Dub's clip then plays an aligned file within one sample of the Guide
# and the originals are untouched; Revert puts the original bytes back in the Set.
# INSTALL is how VocAlign is installed: standard (default) or module-file (wine_align_install).
#   program-align-commit-revert.sh VEXMORA_EXE WINDOWS_DEVICE_EXE STANDIN_VST3_FOLDER FOLDER [INSTALL]
source "$(dirname "$0")/wine-program.sh"
program="$1" install="${5:-standard}"
wine_program_devices "$2"
wine_program_begin "align-commit-revert-$install" "$4"
wine_align_set "$3" "$install"
declare -A original
for dub in Dub1 Dub2; do original[$dub]="$(checksum "$set_folder/${dub,,}.wav")"; done

vexmora_start "$program"
vexmora_wait_ready
grep -qF '"alignModuleState": "ready"' <<<"$device_output" || fail "ALIGN is not ready with the stand-in installed: $device_output"
case "$install" in
  standard) expected='C:\Program Files\Common Files\VST3\VocAlign.vst3' ;;
  *) expected='C:\Plugins\VocAlign.vst3\Contents\x86_64-win\VocAlign.vst3' ;;
esac
python3 - "$(wine_user_folder AppData/Roaming)/Vexmora/discovery-cache.json" "$expected" <<'PY' || fail "discovery did not find VocAlign where it was installed"
import json, sys
found = [e["path"] for e in json.load(open(sys.argv[1]))["entries"]
         if e["integrationId"] == "integration.synchroarts.vocalign-7.vst3" and e["state"] == "supported"]
print("VocAlign supported at", found)
sys.exit(found != [sys.argv[2]])
PY

lease=(--lifecycle-id device-A --timeout-ms 120000)
# Live's device holds the lease from Align to Revert, however long the presses take to arrive.
device_hold_lease device-A
started=$SECONDS
device_run "${lease[@]}" claim ping set "$set_file" edit setGuide Guide edit setDubs Dub1,Dub2 align sleep 3 release
device_show
grep -qF '"ok": true' <<<"$(device_reply align)" || fail "Align was refused"
echo "figure: Align answered and its Capture waited out (3 s of it) in $((SECONDS - started)) s"

started=$SECONDS
device_run_when_captured "${lease[@]}" claim ping set "$set_file" commit release
device_show
echo "figure: Commit to verified in $((SECONDS - started)) s"
grep -F '"cmd": "commitResult"' <<<"$device_output" | grep -qF 'Committed 2 Dubs and verified them in Live.' ||
  fail "the Commit did not end verified"
render_log="$(find "$(wine_user_folder Music)/Vexmora" -name align-render.log | head -n 1)"
[ -n "$render_log" ] && grep -a 'Commit preparation ms' "$render_log" | tail -n 1 | sed 's/^/figure: /'

failures=0
for dub in Dub1 Dub2; do
  playing="$(json_clip_file "$set_folder/set.json" "$dub")"
  case "$(basename "$playing")" in aligned-*) ;; *) echo "$dub plays no aligned file: $(clip_file_account "$set_folder/set.json" "$dub")"; failures=$((failures + 1)); continue ;; esac
  lag="$(python3 "$(dirname "$0")/wine-audio.py" lag "$playing")"
  echo "$dub: $(basename "$playing") lies $lag samples from the Guide"
  [ -n "$lag" ] && [ "${lag#-}" -le 1 ] || { echo "$dub is not aligned to the Guide"; failures=$((failures + 1)); }
  [ "$(checksum "$set_folder/${dub,,}.wav")" = "${original[$dub]}" ] || { echo "$dub's original changed"; failures=$((failures + 1)); }
done
[ "$failures" = 0 ] || fail "$failures checks of the committed Dubs failed"

device_run "${lease[@]}" claim ping set "$set_file" revert release
device_show
[ "$(grep -F '"cmd": "revertResult"' <<<"$device_output" | grep -cF '"ok": true')" = 2 ] || fail "the Revert did not end with both Dubs reverted"
for dub in Dub1 Dub2; do
  playing="$(json_clip_file "$set_folder/set.json" "$dub")"
  echo "$dub plays $(basename "$playing") after the Revert"
  [ "$(checksum "$playing")" = "${original[$dub]}" ] ||
    fail "$dub does not play its original bytes after the Revert: $(clip_file_account "$set_folder/set.json" "$dub"); its original: $(file_account "$set_folder/${dub,,}.wav")"
done

device_release_lease
vexmora_close
wine_program_passed
