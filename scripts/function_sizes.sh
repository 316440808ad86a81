#!/usr/bin/env bash
# Lists every production function longer than 80 lines (clang-tidy's
# readability-function-size) and exits 1 when there is one.
#   bash scripts/function_sizes.sh          every production .cpp
#   bash scripts/function_sizes.sh FILES    just those
# The compile database comes from the test preset, configured into
# build/test. Files that only a Windows build compiles are not in it: they
# are read as the mingw-w64 compiler would, with its own headers, or, where
# that compiler is missing, measured by counting braces.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
limit=${QUARV_FUNCTION_LINES:-80}  # lower it to see the next longest
build="$root/build/test"
jobs=${QUARV_JOBS:-4}

need_packages $(quarv_packages build test)
quietly cmake -S "$root" --preset test -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

cd "$root"
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'app/*.cpp' 'batch/*.cpp' 'cli/*.cpp' 'core/*.cpp' 'extract/*.cpp' \
    'gallery/*.cpp' 'image/*.cpp' 'platform/*.cpp' 'text/*.cpp')
fi

native=() windows=()
for file in "${files[@]}"; do
  if grep -qF "\"$root/$file\"" "$build/compile_commands.json"; then
    native+=("$root/$file")
  else
    windows+=("$file")
  fi
done

checks='-*,readability-function-size'
config="{CheckOptions: [{key: readability-function-size.LineThreshold, value: $limit}]}"
report=$(mktemp)
trap 'rm -f "$report"' EXIT

if [ ${#native[@]} -gt 0 ]; then
  # gcc's warning options that clang does not know are the build's, not the check's.
  run-clang-tidy -quiet -j "$jobs" -p "$build" -extra-arg=-Wno-unknown-warning-option -checks="$checks" \
    -config="$config" "${native[@]}" >>"$report" 2>/dev/null || true
fi

# The C++ library folders of mingw-w64's compiler, as -isystem options (clang
# finds the rest of the target's headers itself; gcc's own would confuse it).
mingw_includes() {
  echo | x86_64-w64-mingw32-g++-posix -xc++ -E -v - 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list./p' | sed -n 's|^ \(/.*/include/c++.*\)|-isystem\n\1|p'
}

# The crude measure: a function starts on a line at the left margin that
# ends with "{" (not a namespace, class, struct or enum) and ends at the
# next "}" at the left margin, as clang-format lays them out.
count_braces() {
  awk -v limit="$limit" '
    !inside && /^[A-Za-z].*\{$/ && !/^(namespace|class|struct|enum|union|extern)/ { inside = 1; start = FNR; head = $0; next }
    inside && /^}/ {
      if (FNR - start + 1 > limit) printf "%s:%d:1: warning: function \x27%s\x27 exceeds\nnote: %d lines including\n", FILENAME, start, head, FNR - start + 1
      inside = 0
    }
  ' "$@"
}

if [ ${#windows[@]} -gt 0 ]; then
  if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    mapfile -t includes < <(mingw_includes)
    for file in "${windows[@]}"; do
      clang-tidy -quiet -checks="$checks" -config="$config" "$file" -- -std=c++20 -I"$root" \
        --target=x86_64-w64-mingw32 "${includes[@]}" >>"$report" 2>/dev/null || true
    done
  else
    count_braces "${windows[@]}" >>"$report"
  fi
fi

# One line a function: where it starts, its name and its length (run-clang-tidy
# colours its output whatever it writes to).
offenders=$(sed 's/\x1b\[[0-9;]*m//g' "$report" |
  sed -n -E "s|^($root/)?([^:]+:[0-9]+):[0-9]+: warning: function '([^']+)' exceeds.*|\2 \3|p; s|.*note: ([0-9]+) lines including.*| \1 lines|p" |
  paste -d '' - - | sort -u || true)
if [ -n "$offenders" ]; then
  echo "Functions over $limit lines:"
  echo "$offenders"
  exit 1
fi
echo "No function over $limit lines in ${#files[@]} files."
