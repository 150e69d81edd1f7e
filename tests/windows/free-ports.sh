# Sourced by the Windows test scripts:
#   reserve_port_base   sets port_base to a base of five ports (command, reply, panel, lease, lease
#                       reply), none of them taken by any socket, below the range the system hands
#                       out to outgoing connections; fails when it finds none. The base stays
#                       reserved for this shell and what it starts, so that tests started together
#                       do not pick one base in the seconds before either program has bound it.
# A reservation is a lock on a file named after the base (VEXMORA_TEST_PORT_LOCKS, a folder shared
# by the tests of one machine); the kernel drops it when the last holder of its descriptor ends,
# so a killed test leaves none behind.
port_locks="${VEXMORA_TEST_PORT_LOCKS:-${TMPDIR:-/tmp}/vexmora-test-ports}"
port_lock_fd=""
port_free() { [ -z "$(ss -Htuan "( sport = :$1 )")" ]; }
reserve_port_base() {
  local attempt candidate offset all_free fd
  mkdir -p "$port_locks" || return 1
  for attempt in $(seq 1 50); do
    candidate=$((20000 + (RANDOM % 1200) * 10))
    exec {fd}>>"$port_locks/$candidate.lock" || continue
    if ! flock -n "$fd"; then
      exec {fd}>&-
      continue
    fi
    all_free=1
    for offset in 0 1 2 3 4; do port_free $((candidate + offset)) || all_free=0; done
    if [ "$all_free" = 1 ]; then
      [ -n "$port_lock_fd" ] && exec {port_lock_fd}>&-
      port_lock_fd=$fd port_base=$candidate
      return 0
    fi
    exec {fd}>&-
  done
  return 1
}
