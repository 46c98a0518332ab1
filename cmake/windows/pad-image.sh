#!/bin/sh
# pad-image.sh IMAGE BYTES : pads IMAGE with zeros to exactly BYTES; an image already larger
# fails (and is removed), since whatever is appended after it is read at that offset.
set -eu
image=$1 size=$2
have=$(stat -c %s "$image")
if [ "$have" -gt "$size" ]; then
  echo "$image is $have bytes, more than its fixed size of $size" >&2
  rm -f "$image"
  exit 1
fi
truncate -s "$size" "$image"
