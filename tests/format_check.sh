#!/usr/bin/env bash
# Every C++ file of the tree is formatted as .clang-format says: the files git tracks and the
# new ones it does not (yet), leaving out what .gitignore leaves out (the build folders).
#   format_check.sh SOURCE_DIR
set -u
cd "$1" || exit 1
command -v clang-format >/dev/null || { echo "FAIL: clang-format is not installed"; exit 1; }
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' 2>/dev/null |
  sort -u | while IFS= read -r f; do [[ -f $f ]] && printf '%s\n' "$f"; done)
[[ ${#files[@]} -gt 0 ]] || { echo "FAIL: no files found (not a git checkout?)"; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! clang-format --dry-run -Werror "${files[@]}" 2>"$log"; then
  grep -E "^[^ ].*: (error|warning)" "$log" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  exit 1
fi
echo "ok: ${#files[@]} files"
