#!/bin/sh
# A headless lock-step run lands the demo cave exactly once, with the same log line on
# every run and with 2 or 16 worker threads.
# Usage: lockstep_run.sh <kemlin program> <ticks>
set -u
program=$1
ticks=$2
log=$(dirname "$program")/kemlin.log  # the program logs next to itself
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for threads in default 2 16 default; do
  run=$dir/run.$threads.$$
  set -- --headless --lockstep "--ticks=$ticks"
  [ "$threads" = default ] || set -- "$@" "--threads=$threads"
  if ! LOCALAPPDATA="$dir/appdata" "$program" "$@" >/dev/null 2>&1; then
    echo "run with threads=$threads failed:"; tail -n 40 "$log"; exit 1
  fi
  cp "$log" "$run"
  count=$(grep -c "caves: cave at (" "$run")
  if [ "$count" != 1 ]; then
    echo "run with threads=$threads logged $count cave landings:"; tail -n 40 "$run"; exit 1
  fi
  line=$(grep -o "caves: cave at (.*" "$run")
  echo "threads=$threads: $line"
  if [ -n "${first:-}" ] && [ "$line" != "$first" ]; then
    echo "differs from the first run: $first"; exit 1
  fi
  first=$line
done
