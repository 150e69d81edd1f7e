#!/usr/bin/env bash
# In the test prefixes a Windows program that crashes ends at once with its exception's code:
# nothing waits on Wine's crash debugger, so a crashing test fails in seconds and as a crash
# rather than at its time limit.
#   a-crash-ends-at-once.sh WINDOW_PROBE
set -uo pipefail
source "$(dirname "$0")/../../scripts/wine-prefix"
said="$("$wine" "$1" crashing-child 60 </dev/null 2>/dev/null | tr -d '\r')"
echo "$said"
grep -qE '^exit 0xC0000005 after [0-9]+ ms$' <<<"$said" || { echo "FAIL: the crashing program did not end by itself with 0xC0000005"; exit 1; }
echo "a crash ended its program with its exception's code"
