#!/usr/bin/env bash
# Plug-in probing under Wine. "Vexmora Plug-in Probe.exe" run directly prints one marked identity
# line for each stand-in, given its bundle folder or its module file, and crashes on a module that
# crashes. The stand-ins are identified by their modules' version resources. Vexmora.exe, with the stand-ins installed beside a module that crashes and one that
# hangs (at places where supported plug-ins are looked for), probes each one, has ALIGN ready,
# quarantines the two bad ones, never loads them into its own process, and after a restart still
# skips them. Killed while a probe runs, Vexmora.exe takes the probe with it.
#   program-plugin-probe.sh VEXMORA_EXE PROBE_EXE WINDOWS_DEVICE_EXE STANDIN_VST3_FOLDER TEST_MODULES_FOLDER FOLDER
source "$(dirname "$0")/wine-program.sh"
program="$1" probe="$2" standins="$4" test_modules="$5"
wine_program_devices "$3"
wine_program_begin plugin-probe "$6"
vst3="$(wine_vst3_folder)"
wine_program_install_vst3 "$standins/VocAlign.vst3" "$standins/VocAlign6Pro.vst3" "$standins/StandinAraEditor.vst3"
# A test module as a bundle of another name: the module file inside is named after the bundle.
install_module_as() {
  mkdir -p "$vst3/$2.vst3/Contents/x86_64-win"
  cp "$test_modules/ProbeTest $1.vst3/Contents/x86_64-win/ProbeTest $1.vst3" "$vst3/$2.vst3/Contents/x86_64-win/$2.vst3"
}
# The stand-ins are identified by their modules' version resources alone: their bundles' moduleinfo.json
# carries no "Version Resource" object here (the Linux bundles' stand-in for a resource).
for bundle in VocAlign VocAlign6Pro StandinAraEditor; do
  python3 -c 'import json, sys; sys.exit("Version Resource" in json.load(open(sys.argv[1])))' \
    "$vst3/$bundle.vst3/Contents/Resources/moduleinfo.json" || fail "$bundle.vst3 names its identity in its moduleinfo.json"
done
install_module_as Crash Vovious
install_module_as Hang VoiceAssist

# The probe program on its own: exit code and the last marked line.
probe_run() {
  "$wine" "$probe" "$1" >"$wine_program_folder/probe.out" 2>/dev/null </dev/null
  probe_status=$?
  probe_line="$(tr -d '\r' <"$wine_program_folder/probe.out" | grep '^VEXMORA-PROBE ' | tail -n 1)"
  probe_marked="$(grep -c '^VEXMORA-PROBE ' "$wine_program_folder/probe.out")"
}
failures=0
for bundle in VocAlign VocAlign6Pro StandinAraEditor; do
  for path in "$vst3/$bundle.vst3" "$vst3/$bundle.vst3/Contents/x86_64-win/$bundle.vst3"; do
    probe_run "$(wine_windows_path "$path")"
    echo "probe $(wine_windows_path "$path"): exit $probe_status: $probe_line"
    if [ "$probe_status" != 0 ] || [ "$probe_marked" != 1 ] || ! python3 -c 'import json,sys
identity = json.loads(sys.argv[1][len("VEXMORA-PROBE "):])
assert list(identity) == ["name", "vendor", "version", "araClass"], identity
assert all(identity[k] for k in identity), identity' "$probe_line" 2>/dev/null; then
      echo "  not one marked line with a full identity ($probe_marked marked lines)"; failures=$((failures + 1))
    fi
  done
done
probe_run "$(wine_windows_path "$vst3/Vovious.vst3")"
echo "probe of the crashing module: exit $probe_status: $probe_line"
case "$probe_status" in 0|2) echo "  a crash reported as an identity or as no module"; failures=$((failures + 1)) ;; esac
[ "$failures" = 0 ] || fail "$failures probe runs went wrong"

started=$SECONDS
vexmora_start "$program"
vexmora_wait_ready
echo "figure: start-up plug-in search (one probe hangs until its time limit) ended after $((SECONDS - started)) s"
grep -qF '"alignModuleState": "ready"' <<<"$device_output" || fail "ALIGN is not ready: $device_output"
kill -0 "$vexmora_pid" 2>/dev/null || fail "Vexmora.exe ended"

settings="$(wine_user_folder AppData/Roaming)/Vexmora"
# Where the verdicts live: the quarantine (reason, tab, fingerprint, tab, path) and the cache.
check_verdicts() {
  local what="$1" failures=0
  tr -d '\r' <"$settings/plugin-quarantine.txt" | grep -qP '^crashed\t-?[0-9]+\tC:\\Program Files\\Common Files\\VST3\\Vovious\.vst3$' ||
    { echo "$what: the crashing module is not quarantined as crashed"; failures=$((failures + 1)); }
  tr -d '\r' <"$settings/plugin-quarantine.txt" | grep -qP '^timedOut\t-?[0-9]+\tC:\\Program Files\\Common Files\\VST3\\VoiceAssist\.vst3$' ||
    { echo "$what: the hanging module is not quarantined as timed out"; failures=$((failures + 1)); }
  python3 - "$settings/discovery-cache.json" <<'PY' || failures=$((failures + 1))
import json, sys
root = "C:\\Program Files\\Common Files\\VST3\\"
expected = {
    "VocAlign.vst3": ("supported", "Exact identity"),
    "VocAlign6Pro.vst3": ("supported", "Exact identity"),
    "Vovious.vst3": ("loadFailed", "This plug-in crashed while Vexmora checked it in a separate process"),
    "VoiceAssist.vst3": ("loadFailed", "This plug-in did not answer in time while Vexmora checked it in a separate process"),
}
entries = {e["path"]: e for e in json.load(open(sys.argv[1]))["entries"]}
wrong = 0
for bundle, (state, failure) in expected.items():
    entry = entries.get(root + bundle)
    if entry is None or entry["state"] != state or not entry["failure"].startswith(failure):
        print(f"the discovery cache has for {bundle}: {entry and (entry['state'], entry['failure'])}")
        wrong += 1
    elif state == "supported" and not entry["araCapable"]:
        print(f"{bundle} is supported without its ARA factory")
        wrong += 1
sys.exit(wrong)
PY
  [ "$failures" = 0 ] || fail "$failures verdicts are not as expected $what"
  echo "$what: VocAlign and VocAlign6Pro supported, Vovious quarantined as crashed, VoiceAssist as timed out"
}

# Modules Wine mapped into Vexmora.exe's process: the quarantined ones never. A search that
# identified VocAlign loaded it to read its classes, which shows the list is the one to look at; a
# search answered from the cache loads nothing.
check_loaded_modules() {
  local maps
  maps="$(cat "/proc/$vexmora_pid/maps" 2>/dev/null)"
  [ "$2" = cached ] || grep -qF 'VocAlign.vst3' <<<"$maps" || fail "$1: the module list of Vexmora.exe shows no VocAlign.vst3"
  if grep -qE 'Vovious\.vst3|VoiceAssist\.vst3' <<<"$maps"; then
    fail "$1: Vexmora.exe loaded a quarantined module: $(grep -E 'Vovious|VoiceAssist' <<<"$maps" | head -n 2)"
  fi
  echo "$1: Vexmora.exe has loaded neither quarantined module"
}

check_verdicts "after the first search"
check_loaded_modules "after the first search" probed
vexmora_close

started=$SECONDS
vexmora_start "$program"
vexmora_wait_ready
echo "figure: search after the restart, the bad modules skipped, ended after $((SECONDS - started)) s"
grep -qF '"alignModuleState": "ready"' <<<"$device_output" || fail "ALIGN is not ready after the restart: $device_output"
check_verdicts "after the restart"
check_loaded_modules "after the restart" cached
vexmora_close

# Vexmora.exe killed while a probe runs: the probe ends with it. With the settings gone the
# start-up search probes the hanging module again, which keeps its probe waiting for its limit.
rm -rf "$settings"
vexmora_start "$program"
# A process of this prefix whose command line names the probe and the hanging module.
hanging_probe() {
  local pid
  for pid in $(pgrep -f 'Vexmora Plug-in Probe\.exe.*VoiceAssist\.vst3'); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then echo "$pid"; return 0; fi
  done
  return 1
}
probe_pid=""
for attempt in $(seq 1 240); do
  probe_pid="$(hanging_probe)" && break
  sleep 0.25
done
[ -n "$probe_pid" ] || fail "the search started no probe of the hanging module within 60 s"
vexmora_kill
probe_gone() { ! kill -0 "$probe_pid" 2>/dev/null || grep -q '^State:[[:space:]]*[ZX]' "/proc/$probe_pid/status" 2>/dev/null; }
for attempt in $(seq 1 40); do
  probe_gone && break
  sleep 0.25
done
probe_gone || fail "the probe of the hanging module outlived Vexmora.exe by 10 s"
echo "Vexmora.exe killed while it probed the hanging module: the probe ended with it"
wine_program_passed
