// What one hand-off to the worker pool costs per Block. BM_HandOff: a song whose only channel
// is the MasterChannel, so the workers have nothing to render and the figure is the release of
// nine workers and the join. BM_WorkerPass: 16 channels without devices, threaded against
// inline (0 threads).

#include <benchmark/benchmark.h>

#include <cfenv>

#include "engine/render/block_renderer.h"
#include "engine/render/worker_pool.h"
#include "support/song_builder.h"

namespace {

fg::test::LoadedSong masterOnly() {
  fg::test::SongBuilder s(50, 2, 1, 0);
  s.order({0}).patternLength(0, 1);
  return fg::test::loadForTest(s.image(), 0);
}

void BM_HandOff(benchmark::State& state) {
  auto song = masterOnly();
  fg::WorkerPool pool(*song, 9);
  for (auto _ : state) fg::renderChannels(*song, pool);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandOff)->UseRealTime();

fg::test::LoadedSong emptySong() {
  fg::test::SongBuilder s(50, 2, 16, 15);
  s.order({0}).patternLength(0, 1);
  return fg::test::loadForTest(s.image(), 0);
}

void BM_WorkerPass(benchmark::State& state) {
  auto song = emptySong();
  fg::WorkerPool pool(*song, int(state.range(0)));
  for (auto _ : state) fg::renderChannels(*song, pool);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkerPass)->Arg(9)->Arg(0)->UseRealTime();

}  // namespace
