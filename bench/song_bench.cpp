// song_bench: renders a whole song the way the programs do and prints what it cost: wall and CPU
// time with the default pool and on the render thread alone (runs paired, medians of the pairs),
// the per-Block lower bound of the pass and the wall time's ratio to it, the start-up to the
// first Block split by step, the peak memory, and the same pairs on two processors.
//
//   song_bench [IMAGE] [--blocks N] [--repeat R] [--threads N] [--cpus A,B] [--no-pair]
//
// IMAGE is a SongImage file (default: the built-in song, for its SongBlockCount Blocks).
// --threads sets the default run's workers (default: sized to the usable processors); --cpus
// picks the two processors of the two-processor runs (default: the first two usable ones);
// --no-pair skips the two-processor runs. The renders of a run are checked against each other
// (a hash of their 16-bit samples), so a bench run is also a determinism check.

#include <sched.h>
#include <sys/resource.h>
#include <x86intrin.h>

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "engine/facade/engine.h"
#include "engine/facade/loader.h"
#include "engine/facade/output.h"
#include "engine/graph/constant_signals.h"
#include "engine/render/worker_pool.h"
#include "engine/sequencer/song_clock.h"
#include "io/atomic_file.h"
#include "songdata/song_data.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec) +
         1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Run {
  int workers = 0;
  double wall = 0;       // the render loop, first Block to last
  double cpu = 0;        // every thread of the process during the loop
  double renderCpu = 0;  // the render thread alone
  // Sums over the Blocks, in seconds: the slowest ordinary channel, the MasterChannel, and the
  // hand-off (the Block's time outside its pass: sequencer, planning, mix after the last channel).
  double slowest = 0, master = 0, handOff = 0, beside = 0;
  double load = 0, pool = 0, firstBlock = 0;  // this run's start-up steps
  std::vector<double> channels;               // each channel's renders, summed
  double participants = 0;                    // threads taking part in a pass, on average
  uint64_t hash = 1469598103934665603ull;     // FNV-1a over the 16-bit samples
};

Run renderOnce(const fg::SongImage& image, int blocks, int threads) {
  Run run;
  std::fesetround(FE_TOWARDZERO);  // loading runs in round toward zero, as in the programs
  auto song = std::make_unique<fg::Song>();
  Clock::time_point t = Clock::now();
  fg::loadSong(*song, image);
  run.load = secondsSince(t);
  t = Clock::now();
  fg::WorkerPool pool(*song, threads);
  run.pool = secondsSince(t);
  run.workers = pool.threadCount();

  const double cpuBefore = cpuSeconds(RUSAGE_SELF);
  std::thread render = fg::startRenderThread([&] {
    const double threadCpuBefore = cpuSeconds(RUSAGE_THREAD);
    const Clock::time_point start = Clock::now();
    const uint64_t startTick = __rdtsc();
    uint64_t slowest = 0, master = 0, handOff = 0, beside = 0;
    std::vector<uint64_t> channelSums(size_t(song->channelCount), 0);
    uint64_t participantSum = 0;
    const int m = song->masterChannel;
    for (int b = 0; b < blocks; ++b) {
      const uint64_t t0 = __rdtsc();
      fg::renderNextBlock(*song, pool);
      const uint64_t t1 = __rdtsc();
      participantSum += uint64_t(pool.passParticipants());
      if (b == 0) run.firstBlock = double(t1 - t0);  // ticks; converted below
      uint64_t s = 0, last = pool.passStartTick();
      for (int ch = 0; ch < song->channelCount; ++ch) {
        last = std::max(last, pool.channelEndTick(ch));
        channelSums[size_t(ch)] += pool.channelTicks(ch);
        if (ch != m) s = std::max(s, pool.channelTicks(ch));
      }
      const uint64_t mt = m >= 0 && m < song->channelCount ? pool.channelTicks(m) : 0;
      const uint64_t span = last - pool.passStartTick();
      slowest += s;
      master += mt;
      handOff += (t1 - t0) > span ? (t1 - t0) - span : 0;
      beside += std::max(s, mt);
      for (int k = 0; k < fg::kStereoBlock; ++k)
        run.hash = (run.hash ^ uint16_t(fg::toPcm16(song->blockOutput[k]))) * 1099511628211ull;
    }
    run.wall = secondsSince(start);
    const double perTick = run.wall / double(__rdtsc() - startTick);
    run.slowest = double(slowest) * perTick;
    run.master = double(master) * perTick;
    run.handOff = double(handOff) * perTick;
    run.beside = double(beside) * perTick;
    run.firstBlock *= perTick;
    for (uint64_t c : channelSums) run.channels.push_back(double(c) * perTick);
    run.renderCpu = cpuSeconds(RUSAGE_THREAD) - threadCpuBefore;
    run.participants = blocks > 0 ? double(participantSum) / double(blocks) : 0.0;
  });
  render.join();
  run.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Pair {
  std::vector<Run> a, b;  // a: the pool, b: the render thread alone
};

Pair runPairs(const fg::SongImage& image, int blocks, int repeat, int threads) {
  Pair p;
  for (int r = 0; r < repeat; ++r) {
    p.a.push_back(renderOnce(image, blocks, threads));
    p.b.push_back(renderOnce(image, blocks, 0));
  }
  return p;
}

template <class F>
double med(const std::vector<Run>& runs, F f) {
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(f(r));
  return median(v);
}

template <class F>
double medRatio(const Pair& p, F f) {
  std::vector<double> v;
  for (size_t i = 0; i < p.a.size(); ++i) v.push_back(f(p.a[i], p.b[i]));
  return median(v);
}

bool sameHashes(const Pair& p, uint64_t reference) {
  for (const Run& r : p.a)
    if (r.hash != reference) return false;
  for (const Run& r : p.b)
    if (r.hash != reference) return false;
  return true;
}

void printPair(const char* title, const Pair& p) {
  const auto wall = [](const Run& r) { return r.wall; };
  const auto cpu = [](const Run& r) { return r.cpu; };
  std::printf("%s\n", title);
  std::printf(
      "  pool (%2d workers): wall %7.3f s  cpu %7.3f s  render thread cpu %7.3f s  threads in a "
      "pass %.2f\n",
      p.a[0].workers, med(p.a, wall), med(p.a, cpu),
      med(p.a, [](const Run& r) { return r.renderCpu; }),
      med(p.a, [](const Run& r) { return r.participants; }));
  std::printf("  render thread alone: wall %7.3f s  cpu %7.3f s\n", med(p.b, wall), med(p.b, cpu));
  std::printf("  speed-up (alone wall / pool wall) %.2f x, cpu (pool / alone) %.2f x\n",
              medRatio(p, [](const Run& a, const Run& b) { return b.wall / a.wall; }),
              medRatio(p, [](const Run& a, const Run& b) { return a.cpu / b.cpu; }));
  const double s = med(p.a, [](const Run& r) { return r.slowest; });
  const double m = med(p.a, [](const Run& r) { return r.master; });
  const double h = med(p.a, [](const Run& r) { return r.handOff; });
  const double bound = med(p.a, [](const Run& r) { return r.slowest + r.master + r.handOff; });
  const double beside = med(p.a, [](const Run& r) { return r.beside + r.handOff; });
  std::printf(
      "  per-Block lower bound: slowest channel %.3f + MasterChannel %.3f + hand-off %.3f = "
      "%.3f s; wall / bound %.2f\n",
      s, m, h, bound, medRatio(p, [](const Run& a, const Run&) {
        return a.wall / (a.slowest + a.master + a.handOff);
      }));
  std::printf(
      "  with the MasterChannel beside the slowest channel: %.3f s; wall / that bound %.2f\n",
      beside,
      medRatio(p, [](const Run& a, const Run&) { return a.wall / (a.beside + a.handOff); }));
}

bool parseInt(const char* s, int& out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < 0 || v > 1000000000) return false;
  out = int(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string imagePath;
  int blocks = -1, repeat = 3, threads = fg::kAutomaticThreads;
  int cpuA = -1, cpuB = -1;
  bool pairRuns = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--blocks" && hasValue && parseInt(argv[i + 1], blocks)) {
      ++i;
    } else if (a == "--repeat" && hasValue && parseInt(argv[i + 1], repeat) && repeat > 0) {
      ++i;
    } else if (a == "--threads" && hasValue && parseInt(argv[i + 1], threads)) {
      ++i;
    } else if (a == "--cpus" && hasValue && std::sscanf(argv[i + 1], "%d,%d", &cpuA, &cpuB) == 2) {
      ++i;
    } else if (a == "--no-pair") {
      pairRuns = false;
    } else if (!a.empty() && a[0] != '-' && imagePath.empty()) {
      imagePath = a;
    } else {
      std::fprintf(stderr,
                   "usage: song_bench [IMAGE] [--blocks N] [--repeat R] [--threads N] "
                   "[--cpus A,B] [--no-pair]\n");
      return 2;
    }
  }

  // Start-up, step by step as prepareEngine and Engine::load run them, on this thread in round
  // toward zero.
  const Clock::time_point startUp = Clock::now();
  std::fesetround(FE_TOWARDZERO);
  Clock::time_point t = Clock::now();
  fg::fillConstantSignals();
  const double signals = secondsSince(t);
  t = Clock::now();
  fg::prepareDeviceLibrary();
  const double library = secondsSince(t);

  std::vector<uint8_t> bytes;
  if (imagePath.empty()) {
    const auto built = fg::songImage();
    bytes.assign(built.begin(), built.end());
    if (blocks < 0) blocks = fg::songBlockCount();
  } else {
    std::string error;
    if (!fg::readWholeFile(imagePath, bytes, error)) {
      std::fprintf(stderr, "song_bench: %s\n", error.c_str());
      return 1;
    }
  }
  if (blocks < 0) blocks = fg::kSongBlockCountDefault;
  t = Clock::now();
  fg::SongImage image;
  const fg::LoadResult read = fg::readSongImage(bytes, image);
  const double parse = secondsSince(t);
  if (!read.ok()) {
    std::fprintf(stderr, "song_bench: %s\n", read.message.c_str());
    return 1;
  }
  const double beforeLoad = secondsSince(startUp);

  std::printf("song_bench: %s, %d Blocks, %d usable processors\n",
              imagePath.empty() ? "the built-in song" : imagePath.c_str(), blocks,
              fg::usableProcessors());
  const Run first = renderOnce(image, blocks, threads);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peakMiB = double(usage.ru_maxrss) / 1024.0;
  const double toFirst = beforeLoad + first.load + first.pool + first.firstBlock;
  std::printf(
      "start-up to the first Block: %.4f s = constant signals %.4f + device library (sawtooth "
      "tables, pad transform) %.4f + image %.4f + load (patches, pre-renders, lanes) %.4f + "
      "pool (and the pad builds it waits for) %.4f + first Block %.4f\n",
      toFirst, signals, library, parse, first.load, first.pool, first.firstBlock);
  std::printf("peak memory after the first render: %.1f MiB resident (the whole process)\n",
              peakMiB);

  Pair all = runPairs(image, blocks, repeat, threads);
  printPair("all usable processors:", all);
  for (const auto* runs : {&all.b, &all.a}) {
    std::printf("  channels %s (s):", runs == &all.b ? "rendered alone" : "in the pool's passes");
    double sum = 0;
    for (size_t ch = 0; ch < (*runs)[0].channels.size(); ++ch) {
      const double c = med(*runs, [&](const Run& r) { return r.channels[ch]; });
      sum += c;
      std::printf(" %zu:%.3f", ch, c);
    }
    std::printf("; sum %.3f\n", sum);
  }
  bool same = sameHashes(all, first.hash);

  if (pairRuns) {
    cpu_set_t everything;
    sched_getaffinity(0, sizeof everything, &everything);
    if (cpuA < 0) {
      for (int c = 0; c < CPU_SETSIZE && cpuB < 0; ++c) {
        if (!CPU_ISSET(c, &everything)) continue;
        if (cpuA < 0)
          cpuA = c;
        else
          cpuB = c;
      }
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    if (cpuA >= 0) CPU_SET(cpuA, &two);
    if (cpuB >= 0) CPU_SET(cpuB, &two);
    if (cpuB < 0 || sched_setaffinity(0, sizeof two, &two) != 0) {
      std::printf("two processors: not available\n");
    } else {
      Pair pair = runPairs(image, blocks, repeat, fg::kAutomaticThreads);
      sched_setaffinity(0, sizeof everything, &everything);
      char title[64];
      std::snprintf(title, sizeof title, "two processors (%d and %d):", cpuA, cpuB);
      printPair(title, pair);
      same = same && sameHashes(pair, first.hash);
    }
  }
  std::printf("every render gave the same samples: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
