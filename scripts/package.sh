#!/usr/bin/env bash
# Builds the packages into build/packages/: a .deb and a .tar.gz of the same
# tree from a Release build, and a .zip of the Windows cross build.
#   bash scripts/package.sh         build the three
#   bash scripts/package.sh test    build them, then test them from what they install
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
mode=${1:-build}
jobs=$(nproc)
out="$root/build/packages"

packages=(cmake make g++ libpng-dev libcli11-dev nlohmann-json3-dev dpkg-dev file gzip)
[ "$mode" = test ] && packages+=(man-db python3 wine64)
need_packages "${packages[@]}"

rm -rf "$out"
mkdir -p "$out"
quietly cmake --preset release -S "$root"
quietly cmake --build "$root/build/release" -j"$jobs"
(cd "$root/build/release" && quietly cpack -G "DEB;TGZ")
bash "$root/scripts/windows.sh" >/dev/null
(cd "$root/build/windows" && quietly cpack -G ZIP)
rm -rf "$out/_CPack_Packages"
deb=$(ls "$out"/*.deb)
tgz=$(ls "$out"/*.tar.gz)
zip=$(ls "$out"/*.zip)
for file in "$deb" "$tgz" "$zip"; do printf '%8d bytes  %s\n' "$(stat -c %s "$file")" "${file#"$root"/}"; done
dpkg-deb --field "$deb" Depends | sed 's/^/Depends: /'
[ "$mode" = test ] || exit 0

fail() { echo "package test failed: $*" >&2; exit 1; }
scratch=$(mktemp -d)
at_exit 'rm -rf "$scratch"'

echo "== the .deb" >&2
info=$(dpkg-deb --info "$deb")
grep -q '^ Package: vorlanequarvimageexporter$' <<<"$info" || fail "package name"
grep -q '^ Version: 1\.0$' <<<"$info" || fail "version"
grep -q '^ Section: graphics$' <<<"$info" || fail "section"
grep -Eq '^ Depends: .*libpng16-16' <<<"$info" || fail "Depends names no libpng"
grep -Eq '^ Depends: .*libc6' <<<"$info" || fail "Depends names no libc"
files_of_deb=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort)
expected="usr/bin/VorlaneQuarvImageExporter
usr/share/doc/vorlanequarvimageexporter/README.md
usr/share/man/man1/VorlaneQuarvImageExporter.1.gz"
[ "$files_of_deb" = "$expected" ] || fail "the .deb holds: $files_of_deb"

# The installed program against the one in the build tree, on copies of the samples.
dpkg-deb -x "$deb" "$scratch/deb"
export_samples() {  # program folder -> stdout
  rm -rf "$2" && mkdir -p "$2" && cp "$root"/samples/*.quarv "$2"/
  "$1" "$2"
}
export_samples "$root/build/release/VorlaneQuarvImageExporter" "$scratch/by-build" >"$scratch/by-build.txt"
export_samples "$scratch/deb/usr/bin/VorlaneQuarvImageExporter" "$scratch/by-deb" >"$scratch/by-deb.txt"
[ "$(wc -l <"$scratch/by-build.txt")" -eq 4 ] || fail "the build tree's program exported $(cat "$scratch/by-build.txt")"
cmp -s "$scratch/by-build.txt" "$scratch/by-deb.txt" || fail "the installed program printed other lines"
diff -r "$scratch/by-build" "$scratch/by-deb" >&2 || fail "the installed program wrote other files"

echo "== the manual page" >&2
man --warnings -l "$scratch/deb/usr/share/man/man1/VorlaneQuarvImageExporter.1.gz" >/dev/null 2>"$scratch/man.err"
[ ! -s "$scratch/man.err" ] || fail "man warns: $(cat "$scratch/man.err")"

echo "== the tarball" >&2
files_of_tgz=$(tar -tzf "$tgz" | grep -v '/$' | sed 's|^\./||' | sort)
[ "$files_of_tgz" = "$expected" ] || fail "the tarball holds: $files_of_tgz"
mkdir -p "$scratch/tgz" && tar -xzf "$tgz" -C "$scratch/tgz"
cmp -s "$scratch/tgz/usr/bin/VorlaneQuarvImageExporter" "$scratch/deb/usr/bin/VorlaneQuarvImageExporter" ||
  fail "the tarball's program is not the .deb's"

echo "== the Windows zip" >&2
python3 - "$zip" "$scratch/zip" <<'PY' || fail "the zip"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    # One folder, named after the package, holding the program and the README.
    top = "vorlanequarvimageexporter-1.0-win64/"
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    assert names == [top + "README.md", top + "VorlaneQuarvImageExporter.exe"], names
    readme = z.read(top + "README.md")
    assert b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""), "README line ends"
    z.extractall(sys.argv[2])
PY
use_wine "$root/build/wineprefix"
rm -rf "$scratch/by-zip" && mkdir -p "$scratch/by-zip" && cp "$root"/samples/*.quarv "$scratch/by-zip"/
"$quarv_wine" "$scratch/zip/vorlanequarvimageexporter-1.0-win64/VorlaneQuarvImageExporter.exe" "Z:$scratch/by-zip" | tr -d '\r' | sort >"$scratch/by-zip.txt"
sort "$scratch/by-build.txt" | cmp -s - "$scratch/by-zip.txt" || fail "the zip's program printed: $(cat "$scratch/by-zip.txt")"
diff -r "$scratch/by-build" "$scratch/by-zip" >&2 || fail "the zip's program wrote other files"
echo "packages tested" >&2
