#!/bin/sh
# check-imports.sh OBJDUMP IMAGE ALLOWED... : fails (and removes IMAGE) when IMAGE imports a DLL
# that is not in the allowed list. Names compare without case, as Windows loads them.
set -eu
objdump=$1 image=$2
shift 2
allowed=$(printf '%s\n' "$@" | tr '[:upper:]' '[:lower:]')
imports=$("$objdump" -p "$image" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
bad=""
for dll in $imports; do
  lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
  printf '%s\n' "$allowed" | grep -qxF "$lower" || bad="$bad $dll"
done
if [ -n "$bad" ]; then
  echo "$image imports DLLs outside its allow-list:$bad" >&2
  rm -f "$image"
  exit 1
fi
