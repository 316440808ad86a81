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

groups=(build package)
[ "$mode" = test ] && groups+=(package-test)
need_packages $(quarv_packages "${groups[@]}")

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
grep -Eq '^ Depends: .*libdeflate0' <<<"$info" || fail "Depends names no libdeflate (quarv's previews)"
files_of_deb=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort)
expected="usr/bin/VorlaneQuarvImageExporter
usr/bin/quarv
usr/share/bash-completion/completions/quarv
usr/share/doc/vorlanequarvimageexporter/README.md
usr/share/man/man1/VorlaneQuarvImageExporter.1.gz
usr/share/man/man1/quarv.1.gz"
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

# quarv from the package: its version, and one export of a small tree into
# an output tree: the DDS files the first program wrote beside the samples
# (with the first program's DDS header), and the PNG files the build tree's
# quarv writes (quarv's own PNG writer: the first program's pixels, its own
# bytes).
export_tree() {  # quarv program, folder -> stdout
  rm -rf "$2" && mkdir -p "$2/tree/sub" && cp "$root"/samples/arrow_dxt*.quarv "$2/tree/" &&
    cp "$root"/samples/arrow_*8.quarv "$2/tree/sub/"
  "$1" export -r --dds-header original -o "$2/out" "$2/tree" | sed 's/ in [0-9.]* s$//'
}
[ "$("$scratch/deb/usr/bin/quarv" --version)" = "quarv 1.0" ] || fail "quarv --version"
export_tree "$scratch/deb/usr/bin/quarv" "$scratch/quarv-deb" >"$scratch/quarv-deb.txt" ||
  fail "the installed quarv failed: $(cat "$scratch/quarv-deb.txt")"
tail -n 1 "$scratch/quarv-deb.txt" | grep -qx '4 exported, 0 skipped, 0 failed' ||
  fail "the installed quarv printed: $(cat "$scratch/quarv-deb.txt")"
export_tree "$root/build/release/quarv" "$scratch/quarv-build" >/dev/null || fail "the build tree's quarv failed"
for file in arrow_dxt1.dds arrow_dxt5.dds; do
  cmp -s "$scratch/quarv-deb/out/$file" "$scratch/by-deb/$file" || fail "quarv wrote another $file"
done
for file in sub/arrow_argb8.png sub/arrow_rgba8.png; do
  cmp -s "$scratch/quarv-deb/out/$file" "$scratch/quarv-build/out/$file" || fail "the installed quarv wrote another $file"
done

echo "== the manual pages" >&2
for page in VorlaneQuarvImageExporter quarv; do
  man --warnings -l "$scratch/deb/usr/share/man/man1/$page.1.gz" >/dev/null 2>"$scratch/man.err"
  [ ! -s "$scratch/man.err" ] || fail "man warns on $page.1: $(cat "$scratch/man.err")"
done

echo "== the bash completion" >&2
# The completions offered for the last word, from the installed file: with
# the bash-completion package loaded, or ($without_package) in a bash that
# has never heard of it, where errors on standard error count too.
without_package=""
complete_words() {
  (cd "$scratch/quarv-deb" && env -i PATH="$PATH" without="$without_package" bash --norc --noprofile -c '
    [ -n "$without" ] || source /usr/share/bash-completion/bash_completion; source "$0"
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _quarv 2>&1; [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' \
    "$scratch/deb/usr/share/bash-completion/completions/quarv" "$@")
}
completions=(
  "quarv i|import info"
  "quarv import --in|--in-place"
  "quarv import --images o|out"
  "quarv import --dds|"
  "quarv gallery --si|--size"
  "quarv gallery -f|"
  "quarv --v|--version"
  "quarv export --up|--update"
  "quarv info --up|"
  "quarv export -o o|out"
  "quarv export -r t|tree"
  "quarv info tree/sub/arrow_r|tree/sub/arrow_rgba8.quarv"
  "quarv export --files-from -|-"
  "quarv export -f p|png"
  "quarv info --dds-header o|original"
  "quarv export --dds|--dds-header"
  "quarv -r --rel|--relative"
  "quarv -r t|tree"
  "quarv help e|export"
  "quarv export --no-p|--no-progress"
  "quarv gallery --vers|--version"
)
for without_package in "" yes; do
  for case in "${completions[@]}"; do
    read -ra words <<<"${case%%|*}"
    got=$(complete_words "${words[@]}")
    [ "$got" = "${case#*|}" ] ||
      fail "completing '${case%%|*}'${without_package:+ without bash-completion} gave '$got', not '${case#*|}'"
  done
done

echo "== the tarball" >&2
files_of_tgz=$(tar -tzf "$tgz" | grep -v '/$' | sed 's|^\./||' | sort)
[ "$files_of_tgz" = "$expected" ] || fail "the tarball holds: $files_of_tgz"
mkdir -p "$scratch/tgz" && tar -xzf "$tgz" -C "$scratch/tgz"
cmp -s "$scratch/tgz/usr/bin/VorlaneQuarvImageExporter" "$scratch/deb/usr/bin/VorlaneQuarvImageExporter" ||
  fail "the tarball's program is not the .deb's"

echo "== the Windows zip" >&2
python3 - "$zip" "$scratch/zip" "$root/samples/arrow_dxt1.quarv" <<'PY' || fail "the zip"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    # One folder, named after the package, holding the programs, the two
    # READMEs and the samples.
    top = "vorlanequarvimageexporter-1.0-win64/"
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    samples = sorted(top + "samples/arrow_" + kind + ".quarv" for kind in ("argb8", "dxt1", "dxt5", "rgba8"))
    assert names == sorted([top + "README.md", top + "README.txt", top + "VorlaneQuarvImageExporter.exe",
                            top + "quarv.exe"] + samples), names
    for text in ("README.md", "README.txt"):
        readme = z.read(top + text)
        assert b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""), text + " line ends"
    short = z.read(top + "README.txt").decode()
    for words in ("quarv.exe", "VorlaneQuarvImageExporter.exe", "Drag and drop", "README.md", "samples"):
        assert words in short, "README.txt says nothing of " + words
    with open(sys.argv[3], "rb") as sample:
        assert z.read(top + "samples/arrow_dxt1.quarv") == sample.read(), "samples"
    z.extractall(sys.argv[2])
PY
use_wine "$root/build/wineprefix"
rm -rf "$scratch/by-zip" && mkdir -p "$scratch/by-zip" && cp "$root"/samples/*.quarv "$scratch/by-zip"/
"$quarv_wine" "$scratch/zip/vorlanequarvimageexporter-1.0-win64/VorlaneQuarvImageExporter.exe" "Z:$scratch/by-zip" | tr -d '\r' | sort >"$scratch/by-zip.txt"
sort "$scratch/by-build.txt" | cmp -s - "$scratch/by-zip.txt" || fail "the zip's program printed: $(cat "$scratch/by-zip.txt")"
diff -r "$scratch/by-build" "$scratch/by-zip" >&2 || fail "the zip's program wrote other files"
quarv_exe="$scratch/zip/vorlanequarvimageexporter-1.0-win64/quarv.exe"
[ "$("$quarv_wine" "$quarv_exe" --version | tr -d '\r')" = "quarv 1.0" ] || fail "quarv.exe --version"
rm -rf "$scratch/quarv-zip" && mkdir -p "$scratch/quarv-zip/tree/sub" &&
  cp "$root"/samples/arrow_dxt*.quarv "$scratch/quarv-zip/tree/" && cp "$root"/samples/arrow_*8.quarv "$scratch/quarv-zip/tree/sub/"
"$quarv_wine" "$quarv_exe" export -r --no-pause --dds-header original -o "Z:$scratch/quarv-zip/out" "Z:$scratch/quarv-zip/tree" |
  tr -d '\r' >"$scratch/quarv-zip.txt" || fail "quarv.exe failed: $(cat "$scratch/quarv-zip.txt")"
diff -r "$scratch/quarv-deb/out" "$scratch/quarv-zip/out" >&2 || fail "quarv.exe wrote other files"
echo "packages tested" >&2
