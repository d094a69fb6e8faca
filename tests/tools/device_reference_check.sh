#!/usr/bin/env bash
# The device reference page agrees with the device records: every block between
# "<!-- songtool devices NAME -->" and "<!-- end -->" in docs/devices.md is exactly what
# `songtool devices NAME` prints, and every DeviceType that `songtool devices` lists has one.
#   device_reference_check.sh SONGTOOL SOURCE_DIR WORK_DIR
set -u
tool=$1
page=$2/docs/devices.md
work=$3
rm -rf "$work" && mkdir -p "$work" || exit 1
status=0

fail() { echo "FAIL: $*"; status=1; }

# Cut the page into one file per block.
awk -v dir="$work" '
  /^<!-- songtool devices [A-Za-z0-9_]+ -->$/ {
    if (name != "") { print "unterminated block " name > "/dev/stderr"; exit 1 }
    name = $4; file = dir "/" name ".page"
    if ((getline line < file) > 0) { print "second block for " name > "/dev/stderr"; exit 1 }
    printf "" > file; next
  }
  /^<!-- end -->$/ { if (name == "") { print "end without a block" > "/dev/stderr"; exit 1 }
                     close(file); name = ""; next }
  name != "" { print >> file }
  END { if (name != "") { print "unterminated block " name > "/dev/stderr"; exit 1 } }
' "$page" || fail "the blocks of docs/devices.md are not well formed"

"$tool" devices >"$work/listing.txt" || fail "songtool devices exited $?"
names=$(awk 'NR > 1 && $1 ~ /^[0-9]+$/ { print $2 }' "$work/listing.txt")
[ "$(echo "$names" | wc -l)" -ge 23 ] || fail "songtool devices lists too few types"

for name in $names; do
  if [ ! -f "$work/$name.page" ]; then
    fail "docs/devices.md has no block for $name (add its section with the two marker lines, then run scripts/device-reference.sh)"
    continue
  fi
  "$tool" devices "$name" >"$work/$name.tool" || fail "songtool devices $name exited $?"
  diff -u --label "docs/devices.md ($name)" --label "songtool devices $name" \
    "$work/$name.page" "$work/$name.tool" || fail "the block of $name differs from the records (scripts/device-reference.sh writes it)"
done
for page_block in "$work"/*.page; do
  name=$(basename "$page_block" .page)
  echo "$names" | grep -qx "$name" || fail "docs/devices.md has a block for $name, which is no DeviceType"
done
[ $status -eq 0 ] && echo "ok: $(echo "$names" | wc -l) device blocks agree with the records"
exit $status
