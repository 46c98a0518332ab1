#!/bin/sh
# Install and uninstall under wine64, as a user would start them: a package built with
# remove-pack around remove-test.exe, started with "autostart", installs into the default folder
# without a click; the installed uninstaller, started the same way, copies itself to the
# temporary folder, restarts there and removes everything again.
# Environment: REPO, TREE (the win64 build tree), REMOVE_PACK (the native build's).
set -eu
run() { "$REPO/scripts/wine-run" "$TREE" "$@"; }
fail() { echo "FAIL: $*" >&2; [ -f "$boxes" ] && cat "$boxes" >&2; exit 1; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
[ -x "$REMOVE_PACK" ] || fail "no remove-pack at $REMOVE_PACK (build the native tree first)"
prefix=$TREE/wine
work=$TREE/install-test
rm -rf "$work" && mkdir -p "$work"
boxes=$work/boxes.txt
user=$(id -un)
desktop=$prefix/drive_c/users/$user/Desktop
programs="$prefix/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
folder=$prefix/drive_c/VelunorDemo
run cmd /c exit 0 >/dev/null 2>&1 || true  # a fresh prefix is made (and booted) before it is looked into
rm -rf "$folder" "$programs/Velunor Demo" "$desktop/Demo Server.lnk"
find "$prefix/drive_c/users/$user" -maxdepth 4 -path '*Temp/remove.exe' -delete
run reg delete 'HKLM\SOFTWARE\Velunor Demo' /reg:32 /f >/dev/null 2>&1 || true

cp "$REPO/setup/testdata/pack/readme.txt" "$work/readme.txt"
cat > "$work/manifest.json" <<JSON
{
  "image": "$TREE/bin/remove-test.exe",
  "program": "Velunor Demo", "programFolder": "VelunorDemo", "version": "1.0",
  "showSuccess": true, "count": 4,
  "entries": [
    {"flags": ["START_MENU_ENTRY", "NO_PAYLOAD"], "name": "Uninstall", "path": "\$(UNINSTALLER)"},
    {"path": "docs\\\\readme.txt", "file": "readme.txt", "pack": "lzma"},
    {"flags": ["KEEP_EXISTING"], "path": "cfg\\\\php.ini", "text": "memory_limit=128M\\r\\n", "pack": "lzma-no-end-mark"},
    {"flags": ["START_MENU_ENTRY", "DESKTOP_LINK"], "name": "Demo Server", "path": "server.exe", "text": "MZ", "pack": "stored"}
  ]
}
JSON
"$REMOVE_PACK" build "$work/manifest.json" "$work/setup.exe"

export VELUNOR_REMOVE_BOXES="$(winpath "$boxes")"
run "$work/setup.exe" autostart || fail "setup ended with $?"

cmp "$work/readme.txt" "$folder/docs/readme.txt" || fail "readme.txt"
[ "$(cat "$folder/cfg/php.ini")" = "$(printf 'memory_limit=128M\r')" ] || fail "php.ini"
cmp -n 139264 "$TREE/bin/remove-test.exe" "$folder/remove.exe" || fail "the uninstaller's image"
"$REMOVE_PACK" list "$folder/remove.exe" > "$work/uninstaller.jsonl" || fail "uninstaller unreadable"
python3 - "$work/uninstaller.jsonl" <<'PY' || fail "uninstaller entries"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert lines[0]["mode"] == 1 and len(lines) == 5, lines
assert all(l["flags"] & 0x08 and "size" not in l for l in lines[1:]), lines
PY
query() { run reg query "$1" /v "$2" /reg:32 | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p"; }
key='HKLM\SOFTWARE\Velunor Demo'
ukey='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Velunor Demo 1.0'
[ "$(query "$key" InstallFolder)" = 'C:\VelunorDemo' ] || fail "InstallFolder"
[ "$(query "$key" Version)" = '1.0' ] || fail "Version"
[ "$(query "$ukey" UninstallString)" = 'C:\VelunorDemo\remove.exe' ] || fail "UninstallString"
[ "$(query "$ukey" DisplayName)" = 'Velunor Demo 1.0' ] || fail "DisplayName"
[ -f "$desktop/Demo Server.lnk" ] || fail "desktop link"
[ -f "$programs/Velunor Demo/Demo Server.lnk" ] && [ -f "$programs/Velunor Demo/Uninstall.lnk" ] ||
  fail "Start-menu links"
grep -qxF 'Info|Installation was successful.|ok' "$boxes" || fail "no success box"

# The uninstaller, started from its folder: a file of the user's makes it ask about the folder.
echo "mine" > "$folder/notes.txt"
: > "$boxes"
run 'C:\VelunorDemo\remove.exe' autostart || fail "uninstaller ended with $?"
# Its copy in the temporary folder does the work: wait for the prefix's processes to end.
WINEPREFIX=$prefix wineserver -w
copy=$(find "$prefix/drive_c/users/$user" -maxdepth 4 -path '*Temp/remove.exe')
[ -n "$copy" ] || fail "no copy in the temporary folder"
grep -qxF 'Info|Do you want to remove the whole directory?\n\nC:\VelunorDemo|yes' "$boxes" ||
  fail "no question about the folder"
grep -qxF 'Info|De-Installation was successful.|ok' "$boxes" || fail "no success box"
[ ! -e "$folder" ] || fail "the install folder is still there"
run reg query "$key" /reg:32 >/dev/null 2>&1 && fail "the program key is still there"
run reg query "$ukey" /reg:32 >/dev/null 2>&1 && fail "the uninstall key is still there"
[ ! -e "$desktop/Demo Server.lnk" ] || fail "desktop link left"
[ ! -e "$programs/Velunor Demo" ] || fail "Start-menu folder left"

# The copy started again from the temporary folder: its program key is gone, so it stops at start.
: > "$boxes"
(cd "$(dirname "$copy")" && run remove.exe) || fail "the copy ended with $?"
grep -qxF 'Error|Cannot open registry: SOFTWARE\Velunor Demo|ok' "$boxes" || fail "missing key accepted"
rm -f "$copy"

# Without a display its window cannot open: the run says so, fails, and installs nothing.
: > "$boxes"
if (unset DISPLAY; run "$work/setup.exe" autostart); then fail "a setup without its window ended with 0"; fi
grep -q '^Error|Cannot open the setup window' "$boxes" || fail "no error for the missing window"
[ ! -e "$folder" ] || fail "installed without a window"

# A package whose header has no program name is refused at start.
sed 's/"program": "Velunor Demo"/"program": ""/' "$work/manifest.json" > "$work/noname.json"
"$REMOVE_PACK" build "$work/noname.json" "$work/noname.exe"
: > "$boxes"
run "$work/noname.exe" autostart || fail "the nameless setup ended with $?"
grep -qxF 'Error|This is a corrupt archive ! No files found.|ok' "$boxes" || fail "nameless header accepted"
rm -rf "$work"
echo "install and uninstall: all checks passed"
