// What one hand-off to the worker pool costs: a pass over 16 channels that render nothing,
// so the figure is the release of nine workers and the join, per Block.

#include <benchmark/benchmark.h>

#include <cfenv>

#include "engine/render/worker_pool.h"
#include "support/song_builder.h"

namespace {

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
