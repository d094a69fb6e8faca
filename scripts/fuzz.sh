#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer and runs one
# of them, seeded from tests/fixtures and the built-in song.
#
#   scripts/fuzz.sh TARGET SECONDS [JOBS]
#
# TARGET is song_fuzz (the readers) or render_fuzz (loading and rendering); JOBS processes fuzz
# at once (default 1). The build lives in build-fuzz/ (FG_FUZZ_BUILD overrides); the corpus
# grows in build-fuzz/corpus/TARGET between runs, and whatever crashes, leaks, runs out of
# memory or takes too long is kept in build-fuzz/findings/TARGET/. Each input may take at most
# 10 s and 2 GiB, and be at most 256 KiB long (FG_FUZZ_MAX_LEN overrides: short inputs run several
# times faster, long ones reach the largest images). Prints the number of executions; exits 1 when there is a finding. A finding
# becomes a fixture: copy it into tests/fixtures under its SHA-1 (what libFuzzer names it),
# then mend what it shows.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:?usage: fuzz.sh song_fuzz|render_fuzz SECONDS [JOBS]}
seconds=${2:?usage: fuzz.sh song_fuzz|render_fuzz SECONDS [JOBS]}
jobs=${3:-1}
case $target in song_fuzz | render_fuzz) ;; *) echo "fuzz.sh: no target $target" >&2; exit 2 ;; esac

build=${FG_FUZZ_BUILD:-$root/build-fuzz}
bash "$root/scripts/setup.sh" >/dev/null
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DFG_FUZZ=ON -DFG_SANITIZE=address,undefined \
    -DSONG_BLOCKS=600 >/dev/null
fi
cmake --build "$build" --target "$target" fgsongdata --parallel "${FG_BUILD_JOBS:-$(nproc)}" >/dev/null

corpus=$build/corpus/$target
findings=$build/findings/$target
seeds=$build/seeds
mkdir -p "$corpus" "$findings" "$seeds"
# The inputs carry the reader's choice in their first byte (even: image, odd: source). Fixtures
# named by their SHA-1 are former findings and have it already; the fixtures' images and
# sources, the examples and the built-in song get it here.
cp "$root"/tests/fixtures/[0-9a-f]*[0-9a-f] "$seeds"/ 2>/dev/null || true
for f in "$root"/tests/fixtures/*.fgimg "$build/songdata/song.fgimg"; do
  { printf '\0'; cat "$f"; } >"$seeds/image-$(basename "$f")"
done
for f in "$root"/tests/fixtures/*.fgsong "$root"/examples/*.fgsong "$root/songdata/song.fgsong"; do
  { printf '\1'; cat "$f"; } >"$seeds/source-$(basename "$f")"
done

log=$build/$target.log
# Fork mode keeps going after a timeout or out-of-memory input (each is kept as a finding) but
# stops at a crash; its status lines count the executions of all jobs together.
set +e
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/tests/$target" -fork="$jobs" -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${FG_FUZZ_MAX_LEN:-262144}" \
  -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1
code=$?
set -e
runs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
echo "fuzz.sh: $target ran ${runs:-0} inputs in $seconds s with $jobs jobs (log: $log)"
found=$(find "$findings" -type f | wc -l)
if ((code != 0 || found > 0)); then
  echo "fuzz.sh: $found finding(s) in $findings" >&2
  grep -E "ERROR|runtime error|render_fuzz:|SUMMARY" "$log" | head -n 20 >&2 || true
  exit 1
fi
