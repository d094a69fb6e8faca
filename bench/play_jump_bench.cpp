// play_jump_bench: how long a jump of the player takes, from the key to the first Block of the
// new position in the queue the device reads (what is heard follows within one pull of the
// device, 23 ms). The built-in song plays in a LivePlayer with its Scout, a simulated device
// pulling at the pace of real time; the jumps go to every order position, in a scattered order,
// first while the scout is still rendering ahead (jumps beyond it render their way there), then
// once it has covered the song (every jump restores a snapshot).
//
//   play_jump_bench [IMAGE]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/scout.h"
#include "io/atomic_file.h"
#include "player/live_player.h"
#include "songdata/song_data.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the player to report the jump asked for after `before`.
long long awaitJump(const fg::player::LivePlayer& player, long long before) {
  const auto give = Clock::now() + std::chrono::seconds(30);
  while (player.lastJumpMicros() == before && Clock::now() < give)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return player.lastJumpMicros();
}

void report(const char* what, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::printf("%-44s %3zu jumps: median %7.1f ms, worst %7.1f ms\n", what, ms.size(),
              ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  fg::prepareEngine();
  std::vector<uint8_t> image(fg::songImage().begin(), fg::songImage().end());
  if (argc > 1) {
    std::string error;
    if (!fg::readWholeFile(argv[1], image, error)) {
      std::fprintf(stderr, "play_jump_bench: %s\n", error.c_str());
      return 1;
    }
  }
  auto engine = std::make_unique<fg::Engine>();
  if (const fg::LoadResult r = engine->load(image); !r.ok()) {
    std::fprintf(stderr, "play_jump_bench: %s\n", r.message.c_str());
    return 1;
  }
  const fg::SongTimeline timeline(engine->song());
  auto scout = std::make_shared<fg::Scout>(image);

  fg::player::LivePlayer player;
  fg::player::PlayRange range;
  range.end = timeline.passBlocks();
  player.start(fg::player::SongVersion{std::move(engine), scout, 0}, range, 0);

  std::atomic<bool> stop{false};
  std::thread device([&] {
    std::vector<uint8_t> pull(fg::player::kPullFrames * 4);
    auto next = Clock::now();
    while (!stop.load()) {
      player.pull(pull.data(), int(pull.size()));
      next += std::chrono::microseconds(1000000LL * fg::player::kPullFrames / 44100);
      std::this_thread::sleep_until(next);
    }
  });
  while (!player.ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Every order position once, scattered: far jumps both ways.
  const int orders = timeline.orderCount();
  std::vector<int> targets;
  for (int k = 0; k < orders; ++k) targets.push_back((k * 7 + orders / 2) % orders);

  std::vector<double> early, restored;
  long long last = player.lastJumpMicros();
  for (int order : targets) {
    if (scout->finished()) break;
    player.jump(timeline.blockOfOrder(order));
    last = awaitJump(player, last);
    early.push_back(double(last) / 1000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  while (!scout->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int order : targets) {
    player.jump(timeline.blockOfOrder(order));
    last = awaitJump(player, last);
    restored.push_back(double(last) / 1000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop.store(true);
  device.join();
  player.stop();

  report("while the scout renders ahead", early);
  report("once the scout has covered the song", restored);
  std::printf("snapshots: %.2f MiB; underruns: %lld frames\n",
              double(scout->memoryBytes()) / (1 << 20), player.underrunFrames());
  return 0;
}
