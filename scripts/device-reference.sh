#!/usr/bin/env bash
# Writes the device tables of docs/devices.md from the device records: every block between
# "<!-- songtool devices NAME -->" and "<!-- end -->" becomes what `songtool devices NAME` prints.
# A new DeviceType's section needs only its two marker lines; this fills them in.
#   scripts/device-reference.sh [SONGTOOL]   (default: build/tools/songtool/songtool)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${1:-$root/build/tools/songtool/songtool}
page=$root/docs/devices.md
[[ -x $tool ]] || { echo "device-reference.sh: no songtool at $tool (build it first)" >&2; exit 1; }

new=$(mktemp "$page.XXXXXX")
trap 'rm -f "$new"' EXIT
name=""
while IFS= read -r line || [[ -n $line ]]; do
  if [[ -z $name && $line =~ ^'<!-- songtool devices '([A-Za-z0-9_]+)' -->'$ ]]; then
    name=${BASH_REMATCH[1]}
    printf '%s\n' "$line"
    "$tool" devices "$name" || { echo "device-reference.sh: songtool devices $name failed" >&2; exit 1; }
  elif [[ -n $name ]]; then
    [[ $line == '<!-- end -->' ]] && { printf '%s\n' "$line"; name=""; }
  else
    printf '%s\n' "$line"
  fi
done <"$page" >"$new"
[[ -z $name ]] || { echo "device-reference.sh: the block of $name has no end" >&2; exit 1; }
chmod --reference="$page" "$new"
mv "$new" "$page"
trap - EXIT
