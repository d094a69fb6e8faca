// What one hand-off to the worker pool costs per Block. BM_HandOff: a song whose only channel
// is the MasterChannel, so the workers have nothing to render and the figure is the release of
// nine workers and the join. BM_WorkerPass: 16 channels without devices, threaded against
// inline (0 threads).

#include <benchmark/benchmark.h>

#include <cfenv>

#include "engine/render/worker_pool.h"
#include "support/song_builder.h"

namespace {

std::unique_ptr<fg::Song> masterOnly() {
  fg::test::SongBuilder s(50, 2, 1, 0);
  s.order({0}).patternLength(0, 1);
  return fg::test::loadForTest(s.image(), 9);
}

void BM_HandOff(benchmark::State& state) {
  auto song = masterOnly();
  for (auto _ : state) song->workers->runPass();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandOff)->UseRealTime();

std::unique_ptr<fg::Song> emptySong(int threads) {
  fg::test::SongBuilder s(50, 2, 16, 15);
  s.order({0}).patternLength(0, 1);
  return fg::test::loadForTest(s.image(), threads);
}

void BM_WorkerPass(benchmark::State& state) {
  auto song = emptySong(int(state.range(0)));
  for (auto _ : state) song->workers->runPass();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkerPass)->Arg(9)->Arg(0)->UseRealTime();

}  // namespace
