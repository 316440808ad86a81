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
# texture decoded to PNG on one core; with QUARV_BENCH_ONLY=import only its
# import's rows; with QUARV_BENCH_ONLY=pngcores only the PNG writer on every
# core (4096 x 4096 DXT5 and RGBA8) and export -f png of 20,000 small ones;
# with QUARV_BENCH_ONLY=bigimport one large texture's import on every core
# against -j 1; with QUARV_BENCH_ONLY=encoder only the block encoder on real
# pictures (the photographs of Debian's python3-skimage, taken from its
# package without installing it) against stb_dxt and libsquish; with
# QUARV_BENCH_ONLY=trees only quarv's memory against the tree's size
# (trees of 20,000, 100,000 and 1,000,000 assets, the first line of `info -r`
# on the largest, a list of a million names, export -r -o of 200,000 against
# cp -r). A million small files take minutes and ~8 GiB:
# QUARV_BENCH_TREES=DIR makes them there, QUARV_BENCH_LARGEST=N stops at a
# smaller largest tree (the full run draws the plot's third panel from these
# rows too); with QUARV_BENCH_ONLY=plot only what docs/bench.svg is drawn
# from, and the plot.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
need_packages $(quarv_packages build bench)

build="$root/build/bench"
quietly cmake -S "$root" --preset bench
quietly cmake --build "$build" -j"$(nproc)"
work=$(mktemp -d)
at_exit 'rm -rf "$work"'

# The encoder's pictures: eight colour photographs, and eight grey ones for
# DXT5's alpha, as PNGs; made once, kept under build/bench.
encoder_rows() {
  local pictures="$build/pictures" data f
  if [[ ! -f "$pictures/made" ]]; then
    rm -rf "$pictures"
    mkdir -p "$pictures/deb" "$pictures/colour" "$pictures/alpha"
    (cd "$pictures/deb" && { apt-get download -qq python3-skimage 2>/dev/null ||
      { as_root apt-get update -qq && apt-get download -qq python3-skimage 2>/dev/null; }; })
    dpkg-deb -x "$pictures"/deb/python3-skimage_*.deb "$pictures/deb/tree"
    data="$pictures/deb/tree/usr/lib/python3/dist-packages/skimage/data"
    for f in astronaut.png chelsea.png coffee.png motorcycle_left.png rocket.jpg hubble_deep_field.jpg ihc.png retina.jpg; do
      convert "$data/$f" -strip PNG24:"$pictures/colour/${f%.*}.png" 2>/dev/null
    done
    for f in brick camera coins grass gravel moon page text; do
      convert "$data/$f.png" -strip PNG8:"$pictures/alpha/$f.png" 2>/dev/null
    done
    rm -rf "$pictures/deb"
    touch "$pictures/made"
  fi
  "$build/bench/quarv_encoder_bench" "$pictures/colour" "$pictures/alpha" "${1:-11}"
}
if [[ "${QUARV_BENCH_ONLY:-}" == encoder ]]; then
  encoder_rows "$@"
  exit
fi

"$build/bench/quarv_bench" "$build/VorlaneQuarvImageExporter" "$build/bench/quarv_png_reference" "$work" "${1:-11}" \
  "$root/docs/bench.svg"
[[ -n "${QUARV_BENCH_ONLY:-}" ]] && exit 0
encoder_rows "$@"
echo
"$build/bench/quarv_micro_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.5
