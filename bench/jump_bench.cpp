// jump_bench: what it takes to start playing a song at an order position. Prints, for every
// order position of the first pass, the Block it starts at, the time to reach it by rendering
// from the start without output (fast-forward, threads as the programs use them), the time to
// restore its snapshot into another Engine and to render the first Block after the restore, and
// the snapshot's bytes; then the snapshots' total and the time a Scout takes to cover every
// position while a player renders in real time beside it, with the scout on its own thread
// alone and with a pool of its own.
//
//   jump_bench [IMAGE] [--repeat R] [--threads N] [--scout-threads A,B,...]
//
// IMAGE is a SongImage file (default: the built-in song). --threads sets the workers of the
// fast-forward and of the player (default: sized to the usable processors, as the programs do);
// --scout-threads the scout's workers to compare (default 0,-1: none, and sized to the
// processors). Times are medians of R runs (default 3). Every restored render is checked against
// the straight one (a hash of its first Blocks); the bench exits with 1 when one differs.

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/scout.h"
#include "io/atomic_file.h"
#include "songdata/song_data.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::unique_ptr<fg::Engine> load(const std::vector<uint8_t>& bytes, int threads) {
  std::fesetround(FE_TOWARDZERO);
  auto engine = std::make_unique<fg::Engine>();
  const fg::LoadResult r = engine->load(bytes, fg::LoadOptions{threads});
  std::fesetround(FE_TONEAREST);
  if (!r.ok()) {
    std::fprintf(stderr, "jump_bench: cannot load the song: %s\n", r.message.c_str());
    std::exit(1);
  }
  return engine;
}

// Where the clock stands at the first Block of order position `next`.
bool atPosition(const fg::Engine& engine, int next) {
  const fg::SongClock& c = engine.song().clock;
  return c.tick == 0 && c.row == 0 && c.orderPosition == next;
}

constexpr int kCheckedBlocks = 20;

uint64_t hashBlocks(fg::Engine& engine, int blocks) {
  uint64_t h = 1469598103934665603ull;
  for (int b = 0; b < blocks; ++b) {
    const float* out = engine.renderBlock();
    for (int k = 0; k < fg::kStereoBlock; ++k) {
      uint32_t bits;
      std::memcpy(&bits, &out[k], 4);
      h = (h ^ bits) * 1099511628211ull;
    }
  }
  return h;
}

struct Position {
  uint64_t block = 0;
  std::vector<double> forward;  // seconds from the load to the position's first Block
  std::vector<double> restore;  // restoreSnapshot alone
  std::vector<double> first;    // restore and the first Block after it
  std::vector<double> take;     // takeSnapshot
  std::shared_ptr<const fg::EngineSnapshot> snapshot;
  uint64_t hash = 0;  // the straight render's first Blocks from the position
};

// The song's mutable state as it lies in the Engine, by kind, before the snapshot leaves out zero
// runs: what a snapshot would hold copied whole.
void printStateSizes(const fg::Song& song) {
  size_t records = 0, outputs = 0, params = 0, lines = 0, tables = 0, devices = 0;
  size_t channels = 0, voices = 0;
  for (int ch = 0; ch < song.channelCount; ++ch) {
    const fg::Channel& c = song.channels[ch];
    channels +=
        sizeof c.output + sizeof c.sendPartial + sizeof c.heldNote + sizeof c.heldNoteList + 24;
    const fg::Patch& p = c.patch;
    voices += sizeof p.noteStarted + sizeof p.gateDropped + sizeof p.gateOn + sizeof p.frequency +
              sizeof p.velocity + 16;
    for (const auto& d : p.devices) {
      ++devices;
      records += sizeof d->state + sizeof d->gateDetectors + sizeof d->lastEvaluation;
      outputs += sizeof d->output;
      params += sizeof(float) * fg::kMaxParams;
      for (size_t b = 0; b < d->buffers.blockCount(); ++b)
        (d->buffers.blockUse(b) == fg::BufferUse::rendered ? lines : tables) +=
            d->buffers.blockBytes(b);
    }
  }
  const size_t song_ = sizeof song.clock + sizeof song.blockOutput + sizeof song.masterInput +
                       sizeof song.sendBuses + sizeof song.sendBusWritten + sizeof song.speed;
  const double k = 1.0 / 1024.0;
  std::printf(
      "mutable state, whole: %d channels, %zu devices: device records %.0f KiB, device outputs "
      "%.0f KiB, parameter values %.0f KiB, lines the renders write (delay, chorus, reverb) "
      "%.0f KiB, channel records and partial send banks %.0f KiB, voices %.1f KiB, clock, mix "
      "and send banks %.1f KiB; not copied: tables and recordings made at load %.0f KiB\n\n",
      song.channelCount, devices, double(records) * k, double(outputs) * k, double(params) * k,
      double(lines) * k, double(channels) * k, double(voices) * k, double(song_) * k,
      double(tables) * k);
}

// The player renders one Block per Block's length of real time, as an audio device asks;
// returns its slowest Block (seconds) once the scout has finished.
double playBeside(fg::Engine& player, fg::Scout& scout, double& covered) {
  const auto blockLength = std::chrono::nanoseconds(3401361);  // 150 / 44100 s
  const Clock::time_point start = Clock::now();
  Clock::time_point due = start;
  double slowest = 0.0;
  covered = -1.0;
  std::thread t = fg::startRenderThread([&] {
    while (covered < 0.0) {
      const Clock::time_point t0 = Clock::now();
      player.renderBlock();
      slowest = std::max(slowest, secondsSince(t0));
      if (scout.finished()) covered = secondsSince(start);
      due += blockLength;
      std::this_thread::sleep_until(due);
    }
  });
  t.join();
  return slowest;
}

}  // namespace

int main(int argc, char** argv) {
  fg::prepareEngine();
  std::vector<uint8_t> bytes;
  int repeat = 3, threads = -1;
  std::vector<int> scoutThreads = {0, -1};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--scout-threads" && i + 1 < argc) {
      scoutThreads.clear();
      for (const char* p = argv[++i]; *p;) {
        scoutThreads.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    } else if (!a.empty() && a[0] != '-') {
      std::string error;
      if (!fg::readWholeFile(a, bytes, error)) {
        std::fprintf(stderr, "jump_bench: %s\n", error.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: jump_bench [IMAGE] [--repeat R] [--threads N] "
                   "[--scout-threads A,B,...]\n");
      return 2;
    }
  }
  if (bytes.empty()) bytes.assign(fg::songImage().begin(), fg::songImage().end());

  // Fast-forward: a straight render from the load, the time at each position's first Block.
  std::vector<Position> at;
  for (int r = 0; r < repeat; ++r) {
    auto engine = load(bytes, threads);
    const int positions = std::max(engine->song().orderLength, 1);
    if (at.empty()) at.resize(size_t(positions));
    const Clock::time_point start = Clock::now();
    at[0].forward.push_back(0.0);
    for (int next = 1; next < positions;) {
      engine->renderBlock();
      if (atPosition(*engine, next)) {
        at[size_t(next)].forward.push_back(secondsSince(start));
        at[size_t(next)].block = engine->blocksRendered();
        ++next;
      }
    }
  }

  // The snapshots, from another straight render, and what the straight render plays after each.
  {
    auto engine = load(bytes, threads);
    printStateSizes(engine->song());
    for (size_t next = 0; next < at.size();) {
      if (atPosition(*engine, int(next))) {
        const Clock::time_point t = Clock::now();
        at[next].snapshot = engine->takeSnapshot();
        at[next].take.push_back(secondsSince(t));
        auto check = load(bytes, 0);
        check->restoreSnapshot(*at[next].snapshot);
        at[next].hash = hashBlocks(*check, kCheckedBlocks);
        ++next;
        if (next == at.size()) break;
      }
      engine->renderBlock();
    }
  }

  // Restores into the player's Engine, positions in a scattered order, as jumps come.
  bool same = true;
  {
    auto player = load(bytes, threads);
    for (int r = 0; r < repeat; ++r) {
      for (size_t i = 0; i < at.size(); ++i) {
        Position& p = at[(i * 7 + size_t(r)) % at.size()];
        Clock::time_point t = Clock::now();
        if (!player->restoreSnapshot(*p.snapshot)) same = false;
        p.restore.push_back(secondsSince(t));
        player->renderBlock();
        p.first.push_back(secondsSince(t));
      }
    }
    for (const Position& p : at) {
      player->restoreSnapshot(*p.snapshot);
      if (hashBlocks(*player, kCheckedBlocks) != p.hash) same = false;
    }
  }

  std::printf(
      "order  block   fast-forward ms   restore ms   restore+Block ms   take ms   snapshot KiB\n");
  size_t total = 0, largest = 0;
  double worstForward = 0, worstFirst = 0;
  for (size_t k = 0; k < at.size(); ++k) {
    const Position& p = at[k];
    const size_t b = p.snapshot->bytes();
    total += b;
    largest = std::max(largest, b);
    worstForward = std::max(worstForward, median(p.forward));
    worstFirst = std::max(worstFirst, median(p.first));
    std::printf("%5zu  %6llu   %15.1f   %10.3f   %16.3f   %7.3f   %12.1f\n", k,
                (unsigned long long)p.block, 1e3 * median(p.forward), 1e3 * median(p.restore),
                1e3 * median(p.first), 1e3 * median(p.take), double(b) / 1024.0);
  }
  std::printf("\nworst jump: fast-forward %.1f ms, restore and first Block %.3f ms\n",
              1e3 * worstForward, 1e3 * worstFirst);
  std::printf("snapshots: %zu, %.2f MiB in all, %.2f MiB the largest, %.2f MiB on average\n",
              at.size(), double(total) / 1048576.0, double(largest) / 1048576.0,
              double(total) / 1048576.0 / double(at.size()));
  at.clear();

  // The scout beside a player that renders in real time.
  for (const int w : scoutThreads) {
    std::vector<double> covered, slowest;
    size_t memory = 0;
    for (int r = 0; r < repeat; ++r) {
      auto player = load(bytes, threads);
      fg::Scout scout(bytes, 0, w);
      double done = 0.0;
      slowest.push_back(playBeside(*player, scout, done));
      covered.push_back(done);
      memory = scout.memoryBytes();
    }
    std::printf(
        "scout with %d workers: every position covered %.2f s after it starts (load included), "
        "%.2f MiB; the player's slowest Block meanwhile %.2f ms\n",
        w, median(covered), double(memory) / 1048576.0, 1e3 * median(slowest));
  }
  if (!same) {
    std::fprintf(stderr, "jump_bench: a restored render differs from the straight render\n");
    return 1;
  }
  return 0;
}
