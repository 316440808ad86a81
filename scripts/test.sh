#!/usr/bin/env bash
# Builds and runs every test: the suite in a plain build and in a sanitizer
# build, the batch tests under the thread sanitizer, a bounded fuzz run, and
# the suite again as a Windows program under wine, and the packages. The
# plain stage also runs quarv's farm recipes through GNU parallel.
# QUARV_FUZZ_SECONDS sets the fuzz time (default 60); QUARV_SKIP_WINDOWS=1
# leaves out the Windows and package stages.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
jobs=$(nproc)
fuzz_seconds=${QUARV_FUZZ_SECONDS:-60}

need_packages cmake make g++ libpng-dev libdeflate-dev libcli11-dev nlohmann-json3-dev libstb-dev libgtest-dev clang libclang-rt-14-dev \
  dosfstools exfatprogs exfat-fuse fusefat fuse3
# Other programs' readers of the images: Pillow checks the decoder's pixels,
# Godot 3 (under a virtual display) which DDS headers a game engine opens.
need_packages python3-pil godot3 xvfb xauth
# The gallery's page is tested in the system's Chromium, driven from node by
# the npm packages that tests/browser's lock file names.
need_packages chromium nodejs
# A Node.js from elsewhere than Debian (NodeSource's) carries its own npm,
# which Debian's npm package would conflict with.
command -v npm >/dev/null || need_packages npm
(cd "$root/tests/browser" && quietly npm ci --no-audit --no-fund)

stage() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }

stage "unit and command-line tests"
build="$root/build/test"
quietly cmake -S "$root" --preset test
quietly cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure
bash "$root/scripts/parallel_check.sh" "$build/quarv"  # the README's farm recipes, through GNU parallel

stage "the same tests under address, undefined-behaviour and leak sanitizers"
build="$root/build/sanitize"
quietly cmake -S "$root" --preset sanitize
quietly cmake --build "$build" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$build" -j"$jobs" --output-on-failure

stage "the batch tests under the thread sanitizer"
build="$root/build/tsan"
quietly cmake -S "$root" --preset tsan
quietly cmake --build "$build" -j"$jobs"
# A race in the tool is reported on its standard error, which the tests
# expect empty, and fails its exit status.
TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
  ctest --test-dir "$build" -j"$jobs" --output-on-failure -R '^(Batch|Hardening\.ALongBatch|Safety\.AnInterrupt|InterruptedBatch\.|Ordering\.Three|FreshNames\.|Streaming\.)'

stage "fuzzing the export for ${fuzz_seconds}s"
build="$root/build/fuzz"
quietly cmake -S "$root" --preset fuzz
quietly cmake --build "$build" -j"$jobs" --target quarv_fuzz quarv_fuzz_seeds
rm -rf "$build/corpus" "$build/findings"
mkdir -p "$build/corpus" "$build/findings"
"$build/fuzz/quarv_fuzz_seeds" "$build/corpus"
log="$build/fuzz.log"
# New inputs go to the first folder; the saved ones are mutated from as well.
if ! "$build/fuzz/quarv_fuzz" "$build/corpus" "$root/tests/fuzz_cases" -max_total_time="$fuzz_seconds" \
    -print_final_stats=1 -artifact_prefix="$build/findings/" >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "The fuzzer found a failing input in $build/findings/: add it to tests/fuzz_cases/." >&2
  exit 1
fi
grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log"

if [ "${QUARV_SKIP_WINDOWS:-0}" != 1 ]; then
  stage "the Windows build under wine"
  bash "$root/scripts/windows.sh" test

  stage "the packages, tested from what they install"
  bash "$root/scripts/package.sh" test
fi

stage "all tests passed"
