#!/usr/bin/env bash
# Builds in Release and prints the benchmark table: the exporter against cp,
# libpng alone, cp -r, itself one export at a time, and ImageMagick (quarv's
# up-to-date re-run also against a bare loop of its look-ups, cp -ru and
# rsync -a with nothing to do); then
# draws docs/bench.svg (peak memory against asset size, batch time against
# the number of exports at once, quarv's peak memory against the tree's
# size) and runs the in-process loops.
#   bash scripts/bench.sh [RUNS]
# With QUARV_BENCH_ONLY=dds in the environment only the DDS rows are measured
# (new and replaced outputs of 16 MiB and 256 MiB payloads); with
# QUARV_BENCH_ONLY=quarv only the second program's rows (trees of 20,000 and
# 200,000 assets); with QUARV_BENCH_ONLY=blockpng only a 4096 x 4096 DXT5
# texture decoded to PNG; with QUARV_BENCH_ONLY=import only its import's rows;
# with QUARV_BENCH_ONLY=trees only quarv's memory against the tree's size
# (trees of 20,000, 100,000 and 1,000,000 assets, the first line of `info -r`
# on the largest, a list of a million names, export -r -o of 200,000 against
# cp -r). A million small files take minutes and ~8 GiB:
# QUARV_BENCH_TREES=DIR makes them there, QUARV_BENCH_LARGEST=N stops at a
# smaller largest tree (the full run draws the plot's third panel from these
# rows too).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
need_packages cmake make g++ libpng-dev libdeflate-dev libcli11-dev nlohmann-json3-dev libstb-dev libbenchmark-dev imagemagick rsync

build="$root/build/bench"
quietly cmake -S "$root" --preset bench
quietly cmake --build "$build" -j"$(nproc)"
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
"$build/bench/quarv_bench" "$build/VorlaneQuarvImageExporter" "$build/bench/quarv_png_reference" "$work" "${1:-11}" \
  "$root/docs/bench.svg"
[[ -n "${QUARV_BENCH_ONLY:-}" ]] && exit 0
echo
"$build/bench/quarv_micro_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.5
