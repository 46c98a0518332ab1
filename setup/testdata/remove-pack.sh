#!/bin/sh
# remove-pack from the outside: build the demo package, list it, write its uninstaller and compare
# that with the byte fixture, and see a corrupt package fail with exit code 1.
#   remove-pack.sh REMOVE_PACK TESTDATA WORKDIR
set -eu
pack=$1 data=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
"$pack" build "$data/pack/manifest.json" "$work/setup.pkg"
"$pack" list "$work/setup.pkg" --install-folder 'C:\Demo' > "$work/list.jsonl"
python3 - "$work/list.jsonl" "$data/pack/readme.txt" <<'PY'
import hashlib, json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert lines[0]["count"] == 1 and lines[0]["mode"] == 0, lines[0]
assert len(lines) == 6, len(lines)
readme = hashlib.sha256(open(sys.argv[2], "rb").read()).hexdigest()
assert lines[2]["sha256"] == readme, lines[2]
assert lines[3]["expandedName"] == "C:\\Demo\\readme.txt", lines[3]
assert "size" not in lines[1] and "size" not in lines[3]
assert lines[4]["packedSize"] == 0 and lines[4]["size"] == 11
assert lines[5]["sha256"] == hashlib.sha256(b"x=1\r\n").hexdigest()
PY
"$pack" uninstaller "$work/setup.pkg" "$work/remove.exe"
# The setup's image, then the fixture.
cmp -n 139264 "$work/setup.pkg" "$work/remove.exe"
tail -c +139265 "$work/remove.exe" > "$work/uninstaller.tail"
cmp "$work/uninstaller.tail" "$data/pack/uninstaller.tail"
"$pack" list "$work/remove.exe" > "$work/uninst.jsonl"
python3 - "$work/uninst.jsonl" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert lines[0]["mode"] == 1 and lines[0]["showSuccess"] is True
assert len(lines) == 6
for l in lines[1:]:
    assert l["flags"] & 0x08 and "size" not in l, l
PY
# A package cut inside its last entry's data: the error line and exit code 1.
head -c -2 "$work/setup.pkg" > "$work/cut.pkg"
if "$pack" list "$work/cut.pkg" > "$work/cut.jsonl"; then
  echo "a cut package was listed without error" >&2
  exit 1
fi
tail -n 1 "$work/cut.jsonl" | grep -qxF '{"error":"This is a corrupt archive ! Error while reading the archive."}'
echo "remove-pack: all checks passed"
