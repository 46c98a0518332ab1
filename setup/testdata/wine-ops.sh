#!/bin/sh
# remove-ops under wine64: links read back, desktop and Start-menu links, program starts and
# waits, the runtime update's signature check, and service removal.
# Environment: REPO, TREE (the win64 build tree).
set -eu
run() { "$REPO/scripts/wine-run" "$TREE" "$@"; }
ops() {
  if run "$TREE/bin/remove-ops.exe" "$@" > "$TREE/ops.out"; then rc=0; else rc=$?; fi
  tr -d '\r' < "$TREE/ops.out"
  return $rc
}
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$TREE/wine
root='C:\velunor-ops'
unix=$prefix/drive_c/velunor-ops
rm -rf "$unix"
mkdir -p "$unix/inst"
inst="$root\\inst"

# A link, then its target and working folder read back through IShellLinkA.
mkdir -p "$unix/inst/bin"
: > "$unix/inst/bin/tool.exe"
ops link "$inst\\bin\\tool.exe" "$inst\\bin" "$inst\\tool.lnk" || fail "link"
out=$(ops read-link "$inst\\tool.lnk")
[ "$out" = "$(printf '%s\n%s' "$inst\\bin\\tool.exe" "$inst\\bin")" ] || fail "read-link gave: $out"

# Desktop and Start-menu links in the Shell Folders paths, and their removal.
user=$(id -un)
desktop=$prefix/drive_c/users/$user/Desktop
programs="$prefix/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
common="--install-folder $inst --program OpsProg --vendor OpsVendor"
ops $common desktop-link "$inst\\bin\\tool.exe" "$inst" "Ops Tool" || fail "desktop-link"
[ -f "$desktop/Ops Tool.lnk" ] || fail "no desktop link"
ops $common start-menu "$inst\\bin\\tool.exe" "$inst" "Ops Tool" || fail "start-menu"
[ -f "$programs/OpsVendor/OpsProg/Ops Tool.lnk" ] || fail "no Start-menu link"
out=$(ops read-link 'C:\users\'"$user"'\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\OpsVendor\OpsProg\Ops Tool.lnk')
[ "$out" = "$(printf '%s\n%s' "$inst\\bin\\tool.exe" "$inst")" ] || fail "Start-menu link gave: $out"
ops $common desktop-link "$inst\\bin\\tool.exe" "$inst" "Ops Tool" --remove
ops $common start-menu "$inst\\bin\\tool.exe" "$inst" "Ops Tool" --remove
[ ! -e "$desktop/Ops Tool.lnk" ] || fail "desktop link left"
[ ! -e "$programs/OpsVendor" ] || fail "Start-menu folders left"

# Folders: created along a path under the install folder, removed while empty.
ops --install-folder "$inst" create-folders 'a\b\c'
[ -d "$unix/inst/a/b/c" ] || fail "create-folders"
: > "$unix/inst/a/keep.txt"
ops --install-folder "$inst" remove-empty-folders 'a\b\c'
[ ! -e "$unix/inst/a/b" ] && [ -f "$unix/inst/a/keep.txt" ] || fail "remove-empty-folders"

# The whole-folder removal never enters a link: a link to a folder outside stays unfollowed.
mkdir -p "$unix/tree/sub" "$unix/outside"
echo keep > "$unix/outside/keep.txt"
echo gone > "$unix/tree/sub/file.txt"
ln -s "$unix/outside" "$unix/tree/sub/linked"
ops remove-tree "$root\\tree" || true  # the link itself cannot be removed under Wine
[ -f "$unix/outside/keep.txt" ] || fail "remove-tree followed a link"
[ ! -e "$unix/tree/sub/file.txt" ] || fail "remove-tree left a file"
rm -rf "$unix/tree"

# Program starts: a hidden start waits for its exit code; one past its limit is ended with exit
# code 1; a shown start returns while the program still runs (exit code 259, still active).
cp "$TREE/tests/helper.exe" "$unix/inst/helper.exe"
[ "$(ops --install-folder "$inst" run "$inst\\helper.exe" --params '0 7' --hidden)" = "exit 7" ] ||
  fail "hidden run"
[ "$(ops --install-folder "$inst" run "$inst\\helper.exe" --params '60000 7' --hidden --limit 300)" = "exit 1" ] ||
  fail "limit"
[ "$(ops --install-folder "$inst" run "$inst\\helper.exe" --params '3000 7')" = "exit 259" ] ||
  fail "shown run waited"
out=$(ops run 'C:\no\such.exe' --hidden) && fail "a missing program started"
case $out in 'Error|Error '*'\nCannot execute\nC:\no\such.exe|ok') ;; *) fail "start error: $out" ;; esac

# The runtime update: wget.exe writes an unsigned file, the check refuses it, Wusa.exe never runs.
cp "$TREE/tests/wget.exe" "$unix/inst/wget.exe"
# The stand-in replaces the prefix's own wusa.exe, loaded as the native program it now is.
sys32=$prefix/drive_c/windows/system32
[ -f "$sys32/wusa.exe.orig" ] || cp "$sys32/wusa.exe" "$sys32/wusa.exe.orig"
cp "$TREE/tests/wusa.exe" "$sys32/wusa.exe"
run reg add 'HKCU\Software\Wine\DllOverrides' /v wusa.exe /d native /f >/dev/null
rm -f "$sys32/wusa-ran.txt"
ops --install-folder "$inst" runtime-update 'https://download.example/kb/Windows6.1-KB2999226-x64.msu'
[ -f "$unix/inst/Windows6.1-KB2999226-x64.msu" ] || fail "no download"
[ ! -e "$sys32/wusa-ran.txt" ] || fail "Wusa.exe ran on an unsigned file"
out=$(ops --install-folder "$inst" runtime-update 'http://download.example/kb/a.msu')
[ "$out" = "location refused: http://download.example/kb/a.msu" ] || fail "plain http: $out"
# The stand-in itself works: started directly it leaves its mark.
run 'C:\windows\system32\Wusa.exe' || true
[ -f "$sys32/wusa-ran.txt" ] || fail "the Wusa.exe stand-in left no mark"
rm -f "$sys32/wusa-ran.txt"
mv "$sys32/wusa.exe.orig" "$sys32/wusa.exe"
run reg delete 'HKCU\Software\Wine\DllOverrides' /v wusa.exe /f >/dev/null

# Services: one whose binary lies in the install folder goes with its event-log key; one outside
# stays, and "*" deletes nothing.
svc='HKLM\SYSTEM\CurrentControlSet\Services'
evt="$svc\\EventLog\\Application"
run sc create velunor-ops-in binPath= "$inst\\svc.exe" >/dev/null
run sc create velunor-ops-out binPath= 'C:\windows\svc.exe' >/dev/null
run reg add "$evt\\velunor-ops-in" /f >/dev/null
run reg add "$evt\\velunor-ops-out" /f >/dev/null
ops --install-folder "$inst" remove-service '*'
ops --install-folder "$inst" remove-service velunor-ops-out
ops --install-folder "$inst" remove-service velunor-ops-in
run reg query "$svc\\velunor-ops-in" >/dev/null 2>&1 && fail "service inside the folder stays"
run reg query "$evt\\velunor-ops-in" >/dev/null 2>&1 && fail "its event-log key stays"
run reg query "$svc\\velunor-ops-out" >/dev/null 2>&1 || fail "service outside the folder went"
run reg query "$evt\\velunor-ops-out" >/dev/null 2>&1 || fail "its event-log key went"
run sc delete velunor-ops-out >/dev/null
run reg delete "$evt\\velunor-ops-out" /f >/dev/null
rm -rf "$unix"
echo "remove-ops: all checks passed"
