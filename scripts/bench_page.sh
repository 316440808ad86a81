#!/usr/bin/env bash
# Times the gallery's page in headless Chromium: pages of generated entries
# (100,000 and 1,000,000 unless given) opened from the file system, then
# filtered, sorted and scrolled. Figures, not a test: nothing here fails on
# a slow machine.
#   bash scripts/bench_page.sh [N,N...]
# Needs node, chromium and tests/browser's playwright-core (npm ci there).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/test"
if [[ ! -x "$build/quarv" ]]; then
  cmake -S "$root" --preset test >/dev/null
  cmake --build "$build" -j4 --target quarv_exe quarv_make_samples >/dev/null
fi
[[ -d "$root/tests/browser/node_modules/playwright-core" ]] || (cd "$root/tests/browser" && npm ci --silent)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node "$root/tests/browser/gallery_test.mjs" "$build/quarv" "$work" --samples "$build/quarv_make_samples" \
  --measure "${1:-100000,1000000}"
