#!/usr/bin/env bash
# Checks that docs/cookbook.md agrees with examples/: every example song has a section that
# links it and shows its picture (docs/cookbook/NAME.png, which must exist), and every line of
# a code block in a section is a line of the example that the section links (apart from "..."),
# so the excerpts cannot drift from the files.
#   cookbook_check.sh SOURCE_DIR
set -u
src=$1
doc=$src/docs/cookbook.md
fail() { echo "FAIL: $*"; exit 1; }
[[ -f "$doc" ]] || fail "no $doc"

for song in "$src"/examples/*.fgsong; do
  name=$(basename "$song" .fgsong)
  grep -qF "(../examples/$name.fgsong)" "$doc" || fail "the cookbook does not link examples/$name.fgsong"
  grep -qF "(cookbook/$name.png)" "$doc" || fail "the cookbook does not show cookbook/$name.png"
  [[ -f "$src/docs/cookbook/$name.png" ]] || fail "docs/cookbook/$name.png is missing (scripts/cookbook-pictures.sh)"
done

# Sections start with "## "; the first example link in a section names its file. Lines of code
# blocks are looked up in that file, whole and as written.
awk -v src="$src" '
  function check(line) {
    if (line ~ /^[ \t]*$/ || line ~ /^[ \t]*\.\.\.[ \t]*$/ || file == "") return
    if (!(file in loaded)) {
      loaded[file] = 1
      path = src "/examples/" file
      while ((getline l < path) > 0) lines[file, l] = 1
      close(path)
    }
    if (!((file, line) in lines)) { printf "FAIL: line %d is not in examples/%s: %s\n", NR, file, line; bad = 1 }
  }
  /^## / { file = ""; next }
  /^```/ { code = !code; next }
  code { check($0); next }
  file == "" && match($0, /\(\.\.\/examples\/[A-Za-z0-9_-]+\.fgsong\)/) {
    file = substr($0, RSTART + 13, RLENGTH - 14)
  }
  END { exit bad }' "$doc" || exit 1
echo ok
