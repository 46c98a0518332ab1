#!/bin/sh
# check-exports.sh OBJDUMP IMAGE FORMAT CLASS... : fails (and removes IMAGE) when IMAGE is not of
# the object format FORMAT or its export table lacks a member of one of the classes.
set -eu
objdump=$1 image=$2 format=$3
shift 3
dump=$("$objdump" -p "$image" | tr -d '\r')
if ! printf '%s\n' "$dump" | grep -q "file format $format\$"; then
  echo "$image is not $format" >&2
  rm -f "$image"
  exit 1
fi
exports=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p')
missing=""
for class in "$@"; do
  # Itanium mangling: a member of a global class starts with the name's length and the name.
  printf '%s\n' "$exports" | grep -q "N${#class}${class}[0-9A-Z]" || missing="$missing $class"
done
if [ -n "$missing" ]; then
  echo "$image exports nothing of:$missing" >&2
  rm -f "$image"
  exit 1
fi
