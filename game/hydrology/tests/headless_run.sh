#!/bin/sh
# A headless lock-step run with hydrology imported exits 0, never refuses the island's
# drainage tree, logs no error, and publishes the basins of the world seed the spawn set,
# in the first tick (the seed is set before it), with the same count for any worker count.
# Usage: headless_run.sh <kemlin program> <ticks>
set -u
program=$1
ticks=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/kemlin"  # the program logs next to itself
log=$dir/kemlin.log
for threads in default 16; do
  set -- --headless --lockstep "--ticks=$ticks"
  [ "$threads" = default ] || set -- "$@" "--threads=$threads"
  if ! LOCALAPPDATA="$dir/appdata" "$dir/kemlin" "$@" >/dev/null 2>&1; then
    echo "run with threads=$threads failed:"; tail -n 40 "$log"; exit 1
  fi
  if ! grep -q "feature hydrology: on" "$log"; then
    echo "run with threads=$threads did not turn hydrology on:"; tail -n 40 "$log"; exit 1
  fi
  if grep -q "is not a valid basin seed" "$log"; then
    echo "run with threads=$threads refused the drainage tree:"; grep "basin seed" "$log"; exit 1
  fi
  if grep -q "LOG_ERROR" "$log"; then
    echo "run with threads=$threads logged an error:"; grep "LOG_ERROR" "$log"; exit 1
  fi
  seed=$(sed -n 's/.*world seed=\([0-9]*\) generator=.*/\1/p' "$log")
  if [ -z "$seed" ]; then
    echo "run with threads=$threads set no world seed:"; tail -n 40 "$log"; exit 1
  fi
  count=$(grep -c "hydrology: basins of world seed" "$log")
  if [ "$count" != 1 ]; then
    echo "run with threads=$threads published basins $count times:"; grep "hydrology:" "$log"; exit 1
  fi
  line=$(grep -o "hydrology: basins of world seed .*" "$log")
  case $line in
    "hydrology: basins of world seed $seed published in tick 1: "*" basins") ;;
    *) echo "run with threads=$threads: not the world seed $seed's basins in tick 1: $line"; exit 1 ;;
  esac
  basins=${line##*: }
  if [ "$basins" = "0 basins" ]; then
    echo "run with threads=$threads published an empty seed: $line"; exit 1
  fi
  echo "threads=$threads: $line"
  if [ -n "${first:-}" ] && [ "$line" != "$first" ]; then
    echo "differs from the first run: $first"; exit 1
  fi
  first=$line
done
