#!/usr/bin/env bash
# Runs clang-tidy's naming check (.clang-tidy) over the engine's source files and the headers
# they include, in parallel, with the build's compile commands. The compiler's own warnings are
# left to the build (a CI build makes them errors, and clang does not know every GCC flag).
#   tidy_check.sh CLANG_TIDY SOURCE_DIR BUILD_DIR
set -u
tidy=$1
src=$2
build=$3
[[ -f $build/compile_commands.json ]] || { echo "FAIL: no compile_commands.json in $build"; exit 1; }
mapfile -t files < <(cd "$src" && find engine -name '*.cpp' | sort)
[[ ${#files[@]} -gt 0 ]] || { echo "FAIL: no engine sources under $src"; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)
(cd "$src" && printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -n 4 "$tidy" -p "$build" --quiet --extra-arg=-Wno-everything) >"$log" 2>/dev/null
status=$?
if [[ $status -ne 0 ]] || grep -q "error:" "$log"; then
  grep -E "error:" "$log" | sort -u
  echo "FAIL: names that do not follow .clang-tidy"
  exit 1
fi
echo "ok: ${#files[@]} engine files follow the naming rules"
