#!/usr/bin/env bash
# Ctrl-C at random moments of many-worker batches under wine: every run must
# leave no pending file behind. Wine turns the SIGINT sent to the program's
# process into the console's Ctrl-C event, as a console would send it.
#   bash scripts/wine_interrupts.sh RUNNER EXE [RUNS]
set -euo pipefail
runner=$1 exe=$2 runs=${3:-20}
work=$(mktemp -d "$(dirname "$exe")/interrupts.XXXXXX")
trap 'rm -rf "$work"' EXIT
asset="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/samples/arrow_dxt1.quarv"
mkdir "$work/batch"
for i in $(seq 1 1500); do cp "$asset" "$work/batch/a$i.quarv"; done
folder="Z:$(echo "$work/batch" | tr / '\\')"

left=0 mid=0 stuck=0
for run in $(seq 1 "$runs"); do
  QUARV_JOBS=8 "$runner" "$exe" "$folder" >"$work/out" 2>&1 &
  pid=$!
  # Wine takes a while to start: the signal must land during the batch.
  for _ in $(seq 1 1200); do [ -s "$work/out" ] && break; sleep 0.05; done
  sleep "0.$((RANDOM % 4))"
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    # Wine sometimes never finishes ending a process whose threads it is
    # killing; the clean-up has run by then, so what is left still counts.
    stuck=$((stuck + 1))
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  exported=$(find "$work/batch" -name '*.dds' | wc -l)
  [ "$exported" -gt 0 ] && [ "$exported" -lt 1500 ] && mid=$((mid + 1))
  pending=$(find "$work/batch" -name '.~q*' | wc -l)
  if [ "$pending" -gt 0 ]; then
    echo "run $run: $pending pending files left after Ctrl-C" >&2
    left=$((left + pending))
  fi
  find "$work/batch" \( -name '*.dds' -o -name '.~q*' \) -delete
done
echo "Ctrl-C in $runs batches of 8 workers, $mid of them mid-batch: $left pending files left; $stuck runs did not end by themselves"
[ "$left" -eq 0 ] && [ "$mid" -gt 0 ]
