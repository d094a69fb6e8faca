#!/usr/bin/env bash
# The lines of the engine that the fuzz corpora reach: builds both fuzz targets with clang's
# source-based coverage (no sanitizer) into build-cov/, runs every input of the corpora that
# scripts/fuzz.sh grew once, and prints the line coverage per file and per engine folder.
#
#   scripts/fuzz_coverage.sh [CORPUS_ROOT]     (default build-fuzz/corpus)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpora=${1:-$root/build-fuzz/corpus}
build=${FG_COVERAGE_BUILD:-$root/build-cov}
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DFG_FUZZ=ON "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags" >/dev/null
cmake --build "$build" --target song_fuzz render_fuzz --parallel "${FG_BUILD_JOBS:-$(nproc)}" \
  >/dev/null

profiles=$build/profiles
rm -rf "$profiles" && mkdir -p "$profiles"
for target in song_fuzz render_fuzz; do
  [[ -d $corpora/$target ]] || { echo "no corpus $corpora/$target" >&2; exit 2; }
  LLVM_PROFILE_FILE="$profiles/$target-%p.profraw" "$build/tests/$target" -runs=0 \
    -max_len=262144 "$corpora/$target" >/dev/null 2>&1
done
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$build/fuzz.profdata"
report() {
  llvm-cov report "$build/tests/render_fuzz" -object "$build/tests/song_fuzz" \
    -instr-profile="$build/fuzz.profdata" "$@"
}
report "$root/engine" "$root/songformat"
# Lines per folder, summed over its files.
echo
for folder in engine/dsp engine/model engine/graph engine/devices engine/render engine/sequencer \
  engine/facade songformat; do
  report "$root/$folder" | awk -v f="$folder" '$1 == "TOTAL" {
    printf "%-18s lines %6d, missed %5d: %s covered\n", f, $8, $9, $10 }'
done
