#!/usr/bin/env bash
# The architecture page's worked example, "Adding a DeviceType", followed step by step in a
# scratch copy of the tree: its files written from the page's code blocks, the two lines added
# to the device list, clang-format run, the section added to the device reference; then the
# device's programs built, its test and the registry test run, the reference filled in by
# scripts/device-reference.sh and checked, and the format check run over the copy.
#   worked_example_check.sh SOURCE_DIR WORK_DIR GENERATOR
set -u
src=$1
work=$2
generator=$3
page=$src/docs/architecture.md
tree=$work/tree
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work" && mkdir -p "$tree" || fail "cannot make $work"

# The tree as git sees it, new files included, build folders left out.
(cd "$src" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$src" && xargs -0 -r sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' sh) |
  tar -C "$src" --null -T - -cf - | tar -C "$tree" -xf - || fail "cannot copy the tree"
git -C "$tree" init -q || fail "git init"

# The section of the page, up to the next heading of its level or above outside a code block.
section=$work/section.md
awk '/^### Adding a DeviceType$/ { on = 1; next }
     on && /^```/ { fenced = !fenced }
     on && !fenced && /^#{1,3} / { exit }
     on { print }' "$page" >"$section"
[[ -s $section ]] || fail "docs/architecture.md has no section \"Adding a DeviceType\""

# Every cpp block whose first line is "// PATH" is that file, whole; the markdown block is the
# device reference's new section.
awk -v dir="$tree" -v md="$work/devices_section.md" '
  /^```cpp$/ { block = 1; first = 1; next }
  /^```markdown$/ { block = 2; next }
  /^```$/ { if (file != "") close(file); block = 0; file = ""; next }
  block == 1 && first { first = 0
    if ($0 ~ /^\/\/ [a-z_\/]+\.(h|cpp)$/) { file = dir "/" substr($0, 4); print file > (dir "/.written") }
    next }
  block == 1 && file != "" { print > file }
  block == 2 { print > md }
' "$section"
[[ -s $tree/.written ]] || fail "the section has no file blocks"
mapfile -t written <"$tree/.written"
rm -f "$tree/.written"
for f in "${written[@]}"; do [[ -s $f ]] || fail "empty block for ${f#"$tree"/}"; done
[[ -s $work/devices_section.md ]] || fail "the section has no block for docs/devices.md"

# The two lines of the device list, as the page words them.
include='#include "engine/devices/gain.h"'
entry='&gain::kUnit,'
grep -qF "add \`$include\` to the" "$section" || fail "the page no longer adds $include"
grep -qF "and \`$entry\` at the end of \`kDevices\`" "$section" || fail "the page no longer adds $entry"
list=$tree/engine/devices/device_list.cpp
awk -v inc="$include" -v entry="    $entry" '
  !included && /^#include "engine\/devices\// { print inc; included = 1 }
  /^constexpr const DeviceUnit\* kDevices\[\] = \{$/ { inlist = 1 }
  inlist && /^};$/ { print entry; inlist = 0 }
  { print }' "$list" >"$list.new" && mv "$list.new" "$list" || fail "cannot edit the device list"
(cd "$tree" && clang-format -i "${written[@]#"$tree"/}" engine/devices/device_list.cpp) ||
  fail "clang-format"

devices=$tree/docs/devices.md
grep -qx "## The patch's end: output" "$devices" || fail "docs/devices.md has no output section"
awk -v sec="$work/devices_section.md" '
  $0 == "## The patch'"'"'s end: output" { while ((getline line < sec) > 0) print line; print "" }
  { print }' "$devices" >"$devices.new" && mv "$devices.new" "$devices" || fail "cannot edit docs/devices.md"

# Only what the device's tests need: its test, the registry's, and songtool for the reference.
cmake -S "$tree" -B "$tree/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DFG_WERROR=ON \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$tree/build" --target gain_test device_list_test songtool >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; fail "build"; }
for t in gain_test device_list_test; do
  "$tree/build/tests/$t" --gtest_brief=1 >"$work/$t.log" 2>&1 || { cat "$work/$t.log"; fail "$t"; }
done
bash "$tree/scripts/device-reference.sh" "$tree/build/tools/songtool/songtool" ||
  fail "scripts/device-reference.sh"
bash "$tree/tests/tools/device_reference_check.sh" "$tree/build/tools/songtool/songtool" "$tree" \
  "$work/reference" || fail "the device reference"
bash "$tree/tests/format_check.sh" "$tree" || fail "the format check"
echo "ok: the worked example builds, its tests pass, the reference and the format agree"
