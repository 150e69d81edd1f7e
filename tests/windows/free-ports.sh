# Sourced by the Windows test scripts:
#   free_port_base   prints a base of five ports (command, reply, panel, lease, lease reply), none of
#                    them taken by any socket, below the range the system hands out to outgoing
#                    connections; fails when it finds none.
port_free() { [ -z "$(ss -Htuan "( sport = :$1 )")" ]; }
free_port_base() {
  local attempt candidate offset all_free
  for attempt in $(seq 1 50); do
    candidate=$((20000 + (RANDOM % 1200) * 10))
    all_free=1
    for offset in 0 1 2 3 4; do port_free $((candidate + offset)) || all_free=0; done
    if [ "$all_free" = 1 ]; then echo "$candidate"; return 0; fi
  done
  return 1
}
