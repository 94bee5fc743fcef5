#!/bin/sh
# A headless lock-step run with hydrology imported exits 0, never refuses the island's
# drainage tree, and logs no error.
# Usage: headless_run.sh <kemlin program> <ticks>
set -u
program=$1
ticks=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/kemlin"  # the program logs next to itself
for threads in default 16; do
  set -- --headless --lockstep "--ticks=$ticks"
  [ "$threads" = default ] || set -- "$@" "--threads=$threads"
  if ! LOCALAPPDATA="$dir/appdata" "$dir/kemlin" "$@" >/dev/null 2>&1; then
    echo "run with threads=$threads failed:"; tail -n 40 "$dir/kemlin.log"; exit 1
  fi
  if ! grep -q "feature hydrology: on" "$dir/kemlin.log"; then
    echo "run with threads=$threads did not turn hydrology on:"; tail -n 40 "$dir/kemlin.log"; exit 1
  fi
  if grep -q "is not a valid basin seed" "$dir/kemlin.log"; then
    echo "run with threads=$threads refused the drainage tree:"; grep "basin seed" "$dir/kemlin.log"; exit 1
  fi
  if grep -q "LOG_ERROR" "$dir/kemlin.log"; then
    echo "run with threads=$threads logged an error:"; grep "LOG_ERROR" "$dir/kemlin.log"; exit 1
  fi
done
