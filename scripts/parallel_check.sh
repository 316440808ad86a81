#!/usr/bin/env bash
# The README's farm recipes, run on one machine: several quarv processes
# over one tree through GNU parallel, against one quarv run over a copy of
# the same tree. The asset objects of the JSON Lines, merged and sorted, must
# be those of the one run, the summaries must add up to its summary, and
# both trees (assets and outputs) must be byte for byte the same.
#   bash scripts/parallel_check.sh QUARV
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
need_packages $(quarv_packages farm)
quarv=$(realpath "$1")
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
fail() { echo "parallel check failed: $*" >&2; exit 1; }

# A tree of 320 assets made from the samples, each with payload bytes of its
# own so that a mix-up shows; among them some that fail, a name that is not
# UTF-8, one with a space, and one in capitals.
python3 - "$root/samples" "$work/one/tex" <<'PY'
import os, sys
samples, top = sys.argv[1], sys.argv[2].encode()
# (sample, where its texture data starts)
kinds = [("arrow_dxt1.quarv", 342), ("arrow_dxt5.quarv", 442), ("arrow_rgba8.quarv", 543), ("arrow_argb8.quarv", 243)]
templates = [(open(os.path.join(samples, name), "rb").read(), at) for name, at in kinds]
count = 0
def asset(folder, name):
    global count
    data, at = templates[count % len(templates)]
    stamp = b"%08d" % count
    count += 1
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data[:at + 16] + stamp + data[at + 16 + len(stamp):])
folders = [top] + [os.path.join(top, b"set%02d" % s) for s in range(5)]
folders += [os.path.join(top, b"set%02d" % s, b"group%02d" % g) for s in range(5) for g in range(4)]
for folder in folders:
    for i in range(20 if folder.count(b"/") - top.count(b"/") < 2 else 10):
        asset(folder, b"tile%02d.quarv" % i)
asset(os.path.join(top, b"set02"), b"caf\xe9.quarv")
asset(os.path.join(top, b"set03"), b"with space.quarv")
asset(os.path.join(top, b"set04", b"group01"), b"LOUD.QUARV")
with open(os.path.join(top, b"set00", b"notes.quarv"), "wb") as f:
    f.write(b"not an asset")
dxt1 = templates[0][0]
with open(os.path.join(top, b"set01", b"group02", b"cut.quarv"), "wb") as f:
    f.write(dxt1[:400])  # the texture runs past the end
with open(os.path.join(top, b"set01", b"readme.txt"), "wb") as f:
    f.write(b"no asset, and not named like one")
PY
cp -a "$work/one" "$work/farm"

# The summaries added up (the seconds left out), then the asset objects,
# sorted; every line must be a JSON object.
merged() {
  python3 -c '
import json, sys
totals, assets = {}, []
for line in sys.stdin.buffer:
    o = json.loads(line)
    if o.get("summary"):
        for k, v in o.items():
            if k not in ("summary", "seconds", "type", "version"):
                totals[k] = totals.get(k, 0) + v
    else:
        assets.append(line)
sys.stdout.write(json.dumps(totals, sort_keys=True) + "\n")
sys.stdout.buffer.write(b"".join(sorted(assets)))
'
}

# Runs "${@:2}" with standard output to $1 and says its exit status; the tree
# has failures, so 1 is expected of one run.
status_of() { "${@:2}" >"$1" && echo 0 || echo $?; }

# Outputs beside the assets: the assets themselves handed out, 50 at most a
# process, three processes at once.
cd "$work/one"
[ "$(status_of "$work/one.jsonl" "$quarv" export -r --json tex)" = 1 ] || fail "one run's exit status"
cd "$work/farm"
find tex -type f -iname '*.quarv' -print0 | LC_ALL=C sort -z >"$work/list"
parallel -q -0 -X -j3 -n 50 "$quarv" export --json <"$work/list" >"$work/farm.jsonl" || true
[ "$(tr -cd '\0' <"$work/list" | wc -c)" = 325 ] || fail "find listed $(tr -cd '\0' <"$work/list" | wc -c) assets"
merged <"$work/one.jsonl" >"$work/one.merged"
merged <"$work/farm.jsonl" >"$work/farm.merged"
[ "$(grep -c '"status":"exported"' "$work/one.merged")" = 323 ] || fail "one run: $(head -n 1 "$work/one.merged")"
[ "$(grep -c '^{"summary"' "$work/farm.jsonl")" -ge 7 ] || fail "fewer than 7 processes ran"
cmp "$work/one.merged" "$work/farm.merged" || fail "the merged JSON Lines differ from one run's"

# Outputs under -o: each folder handed out, to its own place under out/.
cd "$work/one"
[ "$(status_of "$work/one-o.jsonl" "$quarv" export -r --json -o out/tex tex)" = 1 ] || fail "one -o run's exit status"
cd "$work/farm"
find tex -type f -iname '*.quarv' -printf '%h\0' | LC_ALL=C sort -zu |
  parallel -q -0 -j3 "$quarv" export --json -o out/{} {} >"$work/farm-o.jsonl" || true
merged <"$work/one-o.jsonl" >"$work/one-o.merged"
merged <"$work/farm-o.jsonl" >"$work/farm-o.merged"
[ "$(grep -c '^{"summary"' "$work/farm-o.jsonl")" = 26 ] || fail "not one process per folder"
cmp "$work/one-o.merged" "$work/farm-o.merged" || fail "the merged JSON Lines under -o differ from one run's"

diff -r "$work/one" "$work/farm" >&2 || fail "the trees differ"
[ "$(find "$work/one/out" -type f | wc -l)" = 323 ] || fail "not every output under out/"
echo "parallel runs: the merged reports and every file equal one run's" >&2
