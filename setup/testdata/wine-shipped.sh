#!/bin/sh
# The shipped uninstaller: the i686 remove.exe (compiled and linked only) and its x86_64 twin
# carry the bundle's package, read back by remove-pack; the same package around remove-test.exe,
# lying in an installed bundle's folder and started as a user would, removes that layout under
# wine64.
# Environment: REPO, TREE (the win64 build tree), REMOVE_PACK (the native build's), SHIPPED (the
# i686 tree's remove.exe), MANIFEST (the shipped package's manifest).
set -eu
run() { "$REPO/scripts/wine-run" "$TREE" "$@"; }
fail() { echo "FAIL: $*" >&2; [ -f "$boxes" ] && cat "$boxes" >&2; exit 1; }
[ -x "$REMOVE_PACK" ] || fail "no remove-pack at $REMOVE_PACK (build the native tree first)"
work=$TREE/shipped-test
rm -rf "$work" && mkdir -p "$work"
boxes=$work/boxes.txt

# The file's package is the manifest's, entry by entry, behind an image of exactly 139,264 bytes.
carries() {
  "$REMOVE_PACK" list "$1" > "$work/list.jsonl" || fail "$1 carries no package"
  [ "$(head -c 2 "$1")" = MZ ] || fail "$1 does not begin with its image"
  python3 - "$work/list.jsonl" "$MANIFEST" <<'PY' || fail "$1: not the shipped package"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
m = json.load(open(sys.argv[2]))
keys = ["mode", "program", "programFolder", "version", "vendor", "vendorFolder", "showSuccess", "count"]
assert {k: lines[0][k] for k in keys} == {k: m[k] for k in keys}, lines[0]
assert lines[0]["program"] == "Ostravin with PHP 8.0.3" and lines[0]["mode"] == 1 and lines[0]["count"] == 150
entries = lines[1:]
assert len(entries) == len(m["entries"]), (len(entries), len(m["entries"]))
for got, want in zip(entries, m["entries"]):
    # The uninstaller removes every entry; names and paths stay as setup read them.
    assert got["flags"] == want["flags"] | 0x08, (got, want)
    assert (got["name"], got["path"]) == (want["name"], want["path"]), (got, want)
    assert "size" not in got, got
assert entries[0]["expandedPath"] == "remove.exe" and entries[0]["name"] == "Uninstall"
paths = {e["path"] for e in entries}
for p in ["php.exe", "ext\\php_mysqli.dll", "cfg\\php.ini", "sorbel.dll", "ostravin.exe", "firststart.bat"]:
    assert p in paths, p
PY
}
[ -f "$SHIPPED" ] || fail "no shipped remove.exe at $SHIPPED (scripts/build-windows builds both trees)"
carries "$SHIPPED"
carries "$TREE/bin/remove.exe"

# The twin in an installed bundle: every file of the package, its links and its keys, as setup
# leaves them, plus the uninstaller itself.
"$REMOVE_PACK" build "$MANIFEST" "$work/remove.exe" --image "$TREE/bin/remove-test.exe"
prefix=$TREE/wine
run cmd /c exit 0 >/dev/null 2>&1 || true  # the prefix exists from here on
user=$(id -un)
folder="$prefix/drive_c/Ostravin with PHP 8.0.3"
desktop=$prefix/drive_c/users/$user/Desktop
programs="$prefix/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
rm -rf "$folder" "$programs/Ostravin with PHP 8.0.3" "$desktop/Ostravin.lnk"
find "$prefix/drive_c/users/$user" -maxdepth 4 -path '*Temp/remove.exe' -delete
python3 - "$MANIFEST" "$folder" <<'PY'
import json, os, sys
m = json.load(open(sys.argv[1]))
for e in m["entries"]:
    if e["path"].startswith("$("):
        continue
    p = os.path.join(sys.argv[2], *e["path"].split("\\"))
    os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, "w").write("installed\n")
PY
# Wine's own user32 loads zlib1.dll, first from the program's folder: there it must be a library.
cp "$prefix/drive_c/windows/system32/zlib1.dll" "$folder/zlib1.dll"
cp "$work/remove.exe" "$folder/remove.exe"
mkdir -p "$programs/Ostravin with PHP 8.0.3" "$desktop"
for l in "$programs/Ostravin with PHP 8.0.3/Uninstall.lnk" "$programs/Ostravin with PHP 8.0.3/Ostravin.lnk" \
         "$desktop/Ostravin.lnk"; do : > "$l"; done
key='HKLM\SOFTWARE\Ostravin with PHP 8.0.3'
ukey='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Ostravin with PHP 8.0.3 '
run reg add "$key" /v InstallFolder /t REG_SZ /d 'C:\Ostravin with PHP 8.0.3' /reg:32 /f >/dev/null
run reg add "$ukey" /v UninstallString /t REG_SZ /d 'C:\Ostravin with PHP 8.0.3\remove.exe' /reg:32 /f >/dev/null

export VELUNOR_REMOVE_BOXES="$(printf 'Z:%s' "$boxes" | tr / '\\')"
run 'C:\Ostravin with PHP 8.0.3\remove.exe' autostart || fail "uninstaller ended with $?"
# Its copy in the temporary folder does the work: wait for the prefix's processes to end.
WINEPREFIX=$prefix wineserver -w
grep -qxF 'Info|De-Installation was successful.|ok' "$boxes" || fail "no success box"
if grep -q '^Error|' "$boxes"; then fail "an error box"; fi
[ ! -e "$folder" ] || { find "$folder" >&2; fail "the bundle's folder is still there"; }
[ ! -e "$programs/Ostravin with PHP 8.0.3" ] || fail "Start-menu folder left"
[ ! -e "$desktop/Ostravin.lnk" ] || fail "desktop link left"
run reg query "$key" /reg:32 >/dev/null 2>&1 && fail "the program key is still there"
run reg query "$ukey" /reg:32 >/dev/null 2>&1 && fail "the uninstall key is still there"
find "$prefix/drive_c/users/$user" -maxdepth 4 -path '*Temp/remove.exe' -delete
rm -rf "$work"
echo "shipped uninstaller: all checks passed"
