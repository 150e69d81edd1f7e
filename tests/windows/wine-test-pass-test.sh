#!/usr/bin/env bash
# scripts/wine-test-pass on a small ctest project of its own: a test that failed the way Wine's
# glitches fail (no output at all, or every check passed and no end) runs once more, also beside a
# real failure; the pass fails on a real failure and on a glitch that fails again. A scenario that
# fails is a real failure, with what it left kept apart.
#   wine-test-pass-test.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what; the output of the pass it looked at:"
    sed 's/^/  | /' "$scratch/out"
    failures=$((failures + 1))
  fi
}

# Each test counts its runs in runs/<name>; a "once" test fails its first run only.
mkdir -p "$scratch/project" "$scratch/runs"
cat >"$scratch/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(glitches NONE)
enable_testing()
function(scripted name body)
  add_test(NAME \${name} COMMAND bash -c "echo run >>'$scratch/runs/\${name}'; runs=\\\$(wc -l <'$scratch/runs/\${name}'); \${body}")
endfunction()
scripted(passes "echo '[  PASSED  ] 1 test.'")
scripted(silent_once "[ \\\$runs -gt 1 ] && echo '[  PASSED  ] 1 test.'")
scripted(passed_then_hangs_once "echo '[  PASSED  ] 1 test.'; [ \\\$runs -gt 1 ] || sleep 60")
scripted(check_fails "echo 'x.cpp:1: Failure'; echo '[  FAILED  ] 1 test, listed below:'; exit 1")
scripted(silent_always "exit 1")
scripted(silent_with_status_once "[ \\\$runs -gt 1 ] && echo '[  PASSED  ] 1 test.' || { echo '[wine-run-test: t.exe ended: exit status 5]' >&2; exit 5; }")
scripted(silent_with_exception_once "[ \\\$runs -gt 1 ] && echo '[  PASSED  ] 1 test.' || { echo '[wine-run-test: t.exe raised: code=80000003 flags=0 addr=0000000140001000 ip=0000000140001000 tid=0024]' >&2; echo '[wine-run-test: t.exe raised: code=c0000005 flags=0 addr=0000000140002000 ip=0000000140002000 tid=0024]' >&2; echo '[wine-run-test: t.exe ended: exit status 5]' >&2; exit 5; }")
scripted(passed_then_killed_once "echo '[  PASSED  ] 1 test.'; [ \\\$runs -gt 1 ] || { echo '[wine-run-test: t.exe ended: Wine was ended by signal 9]' >&2; exit 137; }")
scripted(silent_with_wine_error_once "[ \\\$runs -gt 1 ] && echo '[  PASSED  ] 1 test.' || { echo '[wine-run-test: Wine said: module:import_dll Library x.dll (which is needed by t.exe) not found]' >&2; echo '[wine-run-test: t.exe ended: exit status 53]' >&2; exit 53; }")
scripted(shared_data_taken_once "[ \\\$runs -gt 1 ] && echo '[  PASSED  ] 1 test.' || { echo '[wine-run-test: Wine said: virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018]' >&2; echo '[wine-run-test: t.exe ended: exit status 1]' >&2; exit 1; }")
scripted(child_not_started_once "[ \\\$runs -gt 1 ] && echo '[  PASSED  ] 1 test.' || { echo 'x.cpp:2: Failure'; echo '[  FAILED  ] 1 test, listed below:'; echo '[wine-run-test: Wine said: opengl:DllMain Failed to load unixlib, status 0xc0000005]' >&2; echo '[wine-run-test: Wine said: module:LdrInitializeThunk Initializing dlls for L\"d.exe\" failed, status c0000142]' >&2; echo '[wine-run-test: t.exe ended: exit status 1]' >&2; exit 1; }")
scripted(crash_named_by_wine "echo 'wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001000 (thread 0024), starting debugger...' >&2; echo '[wine-run-test: t.exe ended: exit status 5]' >&2; exit 5")
scripted(scenario_late "mkdir -p '$scratch/build/kept/late' && echo prefix >'$scratch/build/kept/late/left'; echo 'FAIL: a late start'; exit 1")
CMAKE
cmake -S "$scratch/project" -B "$scratch/build" >/dev/null || exit 1

# A limit well above a test's start on a loaded machine: 3 s made the tests that pass time out there.
wine_pass_build="$scratch/build" wine_pass_timeout=10
source "$source_dir/scripts/wine-test-pass"
runs() { [ "$(cat "$scratch/runs/$1" 2>/dev/null | wc -l)" = "$2" ]; }
pass() {
  rm -f "$scratch/runs/"*
  run_pass "$@" >"$scratch/out" 2>&1
}

pass all 1
check "a pass with a real failure fails" [ $? -ne 0 ]
for name in silent_once passed_then_hangs_once silent_always silent_with_status_once silent_with_exception_once passed_then_killed_once silent_with_wine_error_once shared_data_taken_once child_not_started_once; do
  check "$name, a glitch, ran once more beside the real failure" runs "$name" 2
done
for name in passes check_fails; do
  check "$name ran once" runs "$name" 1
done
check "the real failure is named" grep -qx '  check_fails' "$scratch/out"
check "its output is kept in the first run's record" grep -q 'x.cpp:1: Failure' "$scratch/build/Testing/all-first-run.log"
check "a glitch's rerun names how its first run ended" grep -qx '  silent_with_status_once: printed nothing; exit status 5 after [0-9.]* s' "$scratch/out"
check "... with the last exception it raised" grep -qx '  silent_with_exception_once: printed nothing; exit status 5; the last exception it raised: code=c0000005 flags=0 addr=0000000140002000 ip=0000000140002000 tid=0024 after [0-9.]* s' "$scratch/out"
check "... and so does one that was not seen to end" grep -qx '  passed_then_hangs_once: printed that every check passed, then was not seen to end after [0-9.]* s' "$scratch/out"
check "... and one that Wine's server killed after it passed, for that cause" grep -qx "  passed_then_killed_once: printed that every check passed, then Wine's server killed its process, still there a second after its end (Wine was ended by signal 9) after [0-9.]* s" "$scratch/out"
check "... and one that did not start, with what Wine said" grep -qx "  silent_with_wine_error_once: printed nothing; exit status 53; the last of Wine's errors: module:import_dll Library x.dll (which is needed by t.exe) not found after [0-9.]* s" "$scratch/out"
check "... and one that Wine could not start, for that cause" grep -qx "  shared_data_taken_once: printed nothing: Wine could not start it, as the address of its shared user data was taken in the new process (exit status 1; the last of Wine's errors: virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018) after [0-9.]* s" "$scratch/out"
check "... and one that failed for want of a program Wine could not start, with Wine's words" grep -qx "  child_not_started_once: a program of it did not start: a DLL of Wine's own could not load its Unix library (opengl:DllMain Failed to load unixlib, status 0xc0000005; module:LdrInitializeThunk Initializing dlls for L\"d.exe\" failed, status c0000142) after [0-9.]* s" "$scratch/out"
check "... and one that ended without a status" grep -qx '  silent_always: printed nothing; no exit status was recorded after [0-9.]* s' "$scratch/out"
check "a crash Wine named is a real failure" grep -qx '  crash_named_by_wine' "$scratch/out"
check "... that does not run again" runs crash_named_by_wine 1
# Whether wine_pass_tell_failures's account of a test (its heading given) holds LINE.
told() { wine_pass_tell_failures >"$scratch/out"; grep -A4 -Fx "  $1:" "$scratch/out" | grep -qFx "    $2"; }
check "the failures are told last, each with its failed check" told 'check_fails (all)' 'x.cpp:1: Failure'
check "... or, with none printed, its last lines" told 'crash_named_by_wine (all)' '[wine-run-test: t.exe ended: exit status 5]'
check "... and a glitch that fails again is told too" told 'silent_always (all, run again)' 'printed no failed check; its last lines:'

pass glitches 1 -R 'passes|_once'
check "glitches that pass when run again pass the pass" [ $? -eq 0 ]
check "... after one more run each" runs silent_once 2

pass again 1 -R 'silent_always'
check "a glitch that fails again fails the pass" [ $? -ne 0 ]

wine_pass_kept=kept
pass scenario 1 -R 'passes|scenario_late'
check "a scenario that fails beside others fails the pass" [ $? -ne 0 ]
check "... without running again" runs scenario_late 1
check "... with what its failed run left kept apart" test -f "$scratch/build/Testing/scenario-first-run-kept/late/left"
check "... and its failed check is told" told 'scenario_late (scenario)' 'FAIL: a late start'
wine_pass_kept=

[ "$failures" = 0 ]
