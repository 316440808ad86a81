#!/usr/bin/env bash
# Builds both programs in Release (build/release/VorlaneQuarvImageExporter
# and build/release/quarv) and runs the first one on the path given, or on
# the bundled samples/ folder when no path is given. The manual pages are made
# too, so that `cmake --install build/release` installs both programs whole.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"

need_packages $(quarv_packages build)
build="$root/build/release"
quietly cmake -S "$root" --preset release
quietly cmake --build "$build" -j"$(nproc)" --target VorlaneQuarvImageExporter quarv_exe quarv_manual
[ $# -gt 0 ] || set -- "$root/samples"
exec "$build/VorlaneQuarvImageExporter" "$@"
