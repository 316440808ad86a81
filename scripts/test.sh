#!/usr/bin/env bash
# Builds and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
jobs=$(nproc)

need_packages cmake make g++ libpng-dev libgtest-dev

echo "== unit and command-line tests"
build="$root/build/test"
quietly cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARV_BUILD_TESTS=ON
quietly cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure
