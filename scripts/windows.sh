#!/usr/bin/env bash
# Cross-builds the Windows console program with mingw-w64: a self-contained,
# statically linked VorlaneQuarvImageExporter.exe in build/windows/.
#   bash scripts/windows.sh          build the .exe
#   bash scripts/windows.sh test     build the tests in build/windows-test/, run them under wine
# libpng and libdeflate are not packaged for mingw, so their source tarballs
# come from Debian's source archive and are built once into build/windows-deps/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
mode=${1:-build}
jobs=$(nproc)
triple=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
deps="$root/build/windows-deps"
build="$root/build/windows"

groups=(build windows)
[ "$mode" = test ] && groups+=(windows-test)
need_packages $(quarv_packages "${groups[@]}")

# The upstream tarball of Debian's source package $2, into folder $1; prints its path.
fetch_source() {
  local dir=$1 package=$2
  if ! ls "$dir/${package}"_*.orig.tar.* >/dev/null 2>&1; then
    # Source entries for the suites this machine already uses.
    local list=/etc/apt/sources.list.d/quarv-deb-src.sources
    if ! apt-get indextargets 2>/dev/null | grep -q 'Type: deb-src' ; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | as_root tee "$list" >/dev/null
      as_root apt-get update -qq >&2
    fi
    # The newest revision's files may be missing from the archive while the
    # upstream tarball, which is all that is needed, is there: try each.
    local version
    for version in "" $(apt-cache showsrc "$package" | sed -n 's/^Version: //p'); do
      (cd "$dir" && apt-get source --download-only "$package${version:+=$version}" >/dev/null 2>&1) || true
      ls "$dir/${package}"_*.orig.tar.* >/dev/null 2>&1 && break
    done
  fi
  ls "$dir/${package}"_*.orig.tar.* 2>/dev/null | head -n 1
}

if [ ! -f "$deps/lib/libpng16.a" ]; then
  mkdir -p "$deps/src"
  tarball=$(fetch_source "$deps/src" libpng1.6)
  [ -n "$tarball" ] || { echo "could not fetch libpng's source" >&2; exit 1; }
  rm -rf "$deps/src/libpng" && mkdir -p "$deps/src/libpng"
  tar -xf "$tarball" -C "$deps/src/libpng" --strip-components=1
  quietly cmake -S "$deps/src/libpng" -B "$deps/src/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DPNG_SHARED=OFF -DPNG_TESTS=OFF \
    -DZLIB_LIBRARY="/usr/$triple/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$triple/include"
  quietly cmake --build "$deps/src/build" -j"$jobs"
  quietly cmake --install "$deps/src/build"
fi

if [ ! -f "$deps/lib/libdeflate.a" ]; then
  mkdir -p "$deps/src"
  tarball=$(fetch_source "$deps/src" libdeflate)
  [ -n "$tarball" ] || { echo "could not fetch libdeflate's source" >&2; exit 1; }
  rm -rf "$deps/src/libdeflate" && mkdir -p "$deps/src/libdeflate"
  tar -xf "$tarball" -C "$deps/src/libdeflate" --strip-components=1
  # Its Makefile names a MinGW static library libdeflatestatic.lib; the
  # compiler is the posix thread model's, as for everything else here.
  quietly make -C "$deps/src/libdeflate" -j"$jobs" CC="$triple-gcc-posix" AR="$triple-ar" libdeflatestatic.lib
  mkdir -p "$deps/lib" "$deps/include"
  cp "$deps/src/libdeflate/libdeflatestatic.lib" "$deps/lib/libdeflate.a"
  cp "$deps/src/libdeflate/libdeflate.h" "$deps/include/libdeflate.h"
fi

# quarv's header-only libraries come from the host's packages; mingw must
# not search the host's /usr/include (glibc's headers would shadow its own),
# so it gets a folder that links to just those.
headers="$deps/header-only"
mkdir -p "$headers"
ln -sfn /usr/include/CLI "$headers/CLI"
ln -sfn /usr/include/nlohmann "$headers/nlohmann"
ln -sfn /usr/include/stb "$headers/stb"

if [ "$mode" != test ]; then
  quietly cmake -S "$root" --preset windows
  quietly cmake --build "$build" -j"$jobs" --target VorlaneQuarvImageExporter quarv_exe
  echo "$build/VorlaneQuarvImageExporter.exe"
  echo "$build/quarv.exe"
  exit 0
fi

# The tests run under wine, through a runner that CTest starts them with
# (the emulator the windows-test preset names).
build="$root/build/windows-test"
use_wine "$root/build/wineprefix"
mkdir -p "$build"
cat >"$build/wine-run" <<RUNNER
#!/bin/sh
WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all exec $quarv_wine "\$@"
RUNNER
chmod +x "$build/wine-run"
quietly cmake -S "$root" --preset windows-test
quietly cmake --build "$build" -j"$jobs"

# Drive Q: of the prefix is a folder on another file system (a tmpfs where
# this user may mount one), for the drive-relative path test.
qdrive="$build/drive-q"
mkdir -p "$qdrive"
if ! mountpoint -q "$qdrive"; then
  mount -t tmpfs -o size=16m quarv-q "$qdrive" 2>/dev/null || echo "drive Q: is a plain folder (no tmpfs)" >&2
fi
ln -sfn "$qdrive" "$WINEPREFIX/dosdevices/q:"
at_exit 'umount "$qdrive" 2>/dev/null || true'
export QUARV_TEST_DRIVE=Q:
# Drive R: is a folder of its own, whose root the tests may fill and empty.
rdrive="$build/drive-r"
mkdir -p "$rdrive"
ln -sfn "$rdrive" "$WINEPREFIX/dosdevices/r:"
export QUARV_TEST_ROOT_DRIVE=R:

# A failed test is run once more: now and then wine fails to start a test's
# process at all (no line of its output, in a twentieth of the time any test
# takes), and a fault of ours fails both times.
ctest --test-dir "$build" -j"$jobs" --output-on-failure --repeat until-pass:2
bash "$root/scripts/wine_interrupts.sh" "$build/wine-run" "$build/VorlaneQuarvImageExporter.exe"

# The name tests again under the two code pages that fold names differently:
# wine takes its ANSI code page from the locale.
for locale in en_US ja_JP; do
  if ! locale -a 2>/dev/null | grep -qi "^$locale.utf-\?8$"; then
    as_root localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
  fi
  "$quarv_wineserver" -k >/dev/null 2>&1 || true
  echo "== the name tests under $locale.UTF-8" >&2
  LANG="$locale.UTF-8" LC_ALL="$locale.UTF-8" ctest --test-dir "$build" --output-on-failure -R '^Names\.'
done
