#!/usr/bin/env bash
# Keeps the machine busy for trying the real-clock tests under load: one busy loop per core (or per
# core of CPUS, a taskset list such as 8-14), at normal priority, until stopped.
#   scripts/busy.sh start [CPUS]   starts them and writes their PIDs to $BUSY_PIDS
#   scripts/busy.sh stop           stops the loops whose PIDs it wrote
set -euo pipefail
BUSY_PIDS="${BUSY_PIDS:-${TMPDIR:-/tmp}/corvane-busy.pids}"

start() {
  local cpus="${1:-}" list=()
  if [ -n "$cpus" ]; then
    local part
    for part in ${cpus//,/ }; do
      if [[ $part == *-* ]]; then list+=($(seq "${part%-*}" "${part#*-}")); else list+=("$part"); fi
    done
  else
    list=($(seq 0 $(($(nproc) - 1))))
  fi
  [ -e "$BUSY_PIDS" ] && stop
  local cpu
  for cpu in "${list[@]}"; do
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    echo $! >> "$BUSY_PIDS"
  done
  echo "busy loops: ${#list[@]} (PIDs in $BUSY_PIDS)"
}

stop() {
  [ -e "$BUSY_PIDS" ] || return 0
  local pid
  while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$BUSY_PIDS"
  rm -f "$BUSY_PIDS"
}

case "${1:-}" in
  start) start "${2:-}" ;;
  stop) stop ;;
  *) echo "usage: $0 start [CPUS] | stop" >&2; exit 2 ;;
esac
