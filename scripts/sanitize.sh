#!/usr/bin/env bash
# Builds the engine, the programs and the tests with sanitizers and runs the tests, on a short
# song (the programs render 600 Blocks, render.determinism 300), so a run fits in CI.
#
#   scripts/sanitize.sh address   AddressSanitizer with leak detection and
#                                 UndefinedBehaviorSanitizer: the whole suite, into build-asan/
#                                 (with the fuzz targets, which .ci/run then runs briefly)
#   scripts/sanitize.sh thread    ThreadSanitizer: the tests that run threads, into build-tsan/
#
# Either stops at the first finding. Not run: the format, naming and layering checks (nothing to
# sanitize), and songplay's end-to-end test and the architecture page's worked example, which
# build plain Release trees of their own.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:?usage: sanitize.sh address|thread}
jobs=${FG_JOBS:-$(nproc)}
bash "$root/scripts/setup.sh"

# Warnings are the plain build's business (an error there in CI); sanitizer builds inline
# differently and draw false ones, such as GCC's on the allocation test's own operator new.
configure() {
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFG_WERROR=OFF \
    -DSONG_BLOCKS=600 -DFG_DETERMINISM_BLOCKS=300 "${@:2}" >/dev/null
}

case $mode in
address)
  build=$root/build-asan
  # clang, for the fuzz targets.
  configure "$build" -DCMAKE_CXX_COMPILER=clang++ -DFG_SANITIZE=address,undefined -DFG_FUZZ=ON
  cmake --build "$build" --parallel "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" \
    -E '^(format\.|layers\.|tidy\.|docs\.|songplay_capture|songtool_play_)'
  ;;
thread)
  build=$root/build-tsan
  # GCC: its ThreadSanitizer lets the allocation test count through its own operator new.
  configure "$build" -DCMAKE_CXX_COMPILER=g++ -DFG_SANITIZE=thread
  # The worker pool across thread counts and with busy processors, the start-up's threads (the
  # sawtooth tables, the pads' table builds), the render thread, the player's threads, and the
  # programs with their workers, stop handler and signal cleanup, and the scout that loads and
  # renders beside another Engine (on the small songs: the built-in one takes minutes here), and
  # an adopted version's tables built while the Engine renders.
  cmake --build "$build" --parallel "$jobs" --target block_renderer_test pass_test \
    allocation_test saw_tables_test spectral_pad_test songplay_streaming_test snapshot_test \
    live_player_test adopt_test songtool songwav fgsongdata
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" \
    -R '^(BlockRenderer\.|WorkerPool\.|Pass\.|MixSum\.|Allocation\.|SawTables\.|SpectralPad\.|SongplayStreaming\.|LivePlayer\.|Adopt\.|Snapshot\.|Scout\.(Keeps|Reports)|render\.determinism|songwav\.|songtool_)' \
    -E '^songtool_play_'
  ;;
*)
  echo "sanitize.sh: no mode $mode" >&2
  exit 2
  ;;
esac
