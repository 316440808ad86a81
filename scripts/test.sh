#!/usr/bin/env bash
# Checks the code and builds and runs every test, one named stage after another:
#   format    the code, tests and benchmarks in the house style (.clang-format),
#             and no production function over 80 lines
#   plain     the suite in a plain build, and quarv's farm recipes through GNU parallel
#   sanitize  the suite under address, undefined-behaviour and leak sanitizers
#   tsan      the batch tests under the thread sanitizer
#   fuzz      a bounded fuzz run of the export
#   windows   the suite again as a Windows program under wine
#   packages  the packages, tested from what they install
#   bash scripts/test.sh             every stage
#   bash scripts/test.sh tsan fuzz   just those, in the order given
# Every build warns as an error. QUARV_FUZZ_SECONDS sets the fuzz time
# (default 60); QUARV_SKIP_WINDOWS=1 leaves out the windows and packages
# stages of a run of every stage.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
jobs=$(nproc)
fuzz_seconds=${QUARV_FUZZ_SECONDS:-60}

stage() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }

# Configures the preset into build/NAME and builds it.
build_preset() {
  build="$root/build/$1"
  quietly cmake -S "$root" --preset "$1"
  quietly cmake --build "$build" -j"$jobs" "${@:2}"
}

stage_format() {
  stage "the code in the house style"
  local files
  mapfile -t files < <(cd "$root" && git ls-files '*.cpp' '*.h' '*.c')
  (cd "$root" && clang-format --dry-run --Werror "${files[@]}")
  QUARV_JOBS=$jobs bash "$root/scripts/function_sizes.sh"
}

stage_plain() {
  stage "unit and command-line tests"
  build_preset test
  ctest --test-dir "$build" -j"$jobs" --output-on-failure
  bash "$root/scripts/parallel_check.sh" "$build/quarv"  # the README's farm recipes, through GNU parallel
}

stage_sanitize() {
  stage "the same tests under address, undefined-behaviour and leak sanitizers"
  build_preset sanitize
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$build" -j"$jobs" --output-on-failure
}

stage_tsan() {
  stage "the batch tests under the thread sanitizer"
  build_preset tsan
  # A race in the tool is reported on its standard error, which the tests
  # expect empty, and fails its exit status.
  TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
    ctest --test-dir "$build" -j"$jobs" --output-on-failure -R '^(Batch|Hardening\.ALongBatch|Safety\.AnInterrupt|InterruptedBatch\.|Ordering\.Three|FreshNames\.|Streaming\.)'
}

stage_fuzz() {
  stage "fuzzing the export for ${fuzz_seconds}s"
  build_preset fuzz --target quarv_fuzz quarv_fuzz_seeds
  rm -rf "$build/corpus" "$build/findings"
  mkdir -p "$build/corpus" "$build/findings"
  "$build/fuzz/quarv_fuzz_seeds" "$build/corpus"
  local log="$build/fuzz.log"
  # New inputs go to the first folder; the saved ones are mutated from as well.
  if ! "$build/fuzz/quarv_fuzz" "$build/corpus" "$root/tests/fuzz_cases" -max_total_time="$fuzz_seconds" \
      -print_final_stats=1 -artifact_prefix="$build/findings/" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "The fuzzer found a failing input in $build/findings/: add it to tests/fuzz_cases/." >&2
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log"

  local seconds=$((fuzz_seconds / 4 + 1))
  stage "fuzzing the PNG writer's piece joiner for ${seconds}s"
  quietly cmake --build "$build" -j"$jobs" --target quarv_pieces_fuzz
  mkdir -p "$build/pieces_corpus"
  log="$build/pieces_fuzz.log"
  if ! "$build/fuzz/quarv_pieces_fuzz" "$build/pieces_corpus" -max_len=200000 -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$build/findings/" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "The piece joiner's fuzzer found a failing input in $build/findings/." >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$log"
}

stage_windows() {
  stage "the Windows build under wine"
  bash "$root/scripts/windows.sh" test
}

stage_packages() {
  stage "the packages, tested from what they install"
  bash "$root/scripts/package.sh" test
}

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
  stages=(format plain sanitize tsan fuzz)
  [ "${QUARV_SKIP_WINDOWS:-0}" = 1 ] || stages+=(windows packages)
fi
for name in "${stages[@]}"; do
  declare -F "stage_$name" >/dev/null || { echo "test.sh: no stage $name (format, plain, sanitize, tsan, fuzz, windows, packages)" >&2; exit 2; }
done

# What the stages share: the suite's packages, and the npm packages that
# drive Chromium for the gallery's page (tests/browser's lock file).
need_packages $(quarv_packages build test farm)
# A Node.js from elsewhere than Debian (NodeSource's) carries its own npm,
# which Debian's npm package would conflict with.
command -v npm >/dev/null || need_packages npm
(cd "$root/tests/browser" && quietly npm ci --no-audit --no-fund)

for name in "${stages[@]}"; do
  "stage_$name"
done
stage "all tests passed"
