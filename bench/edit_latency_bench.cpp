// edit_latency_bench: how long an edit saved while songtool play --watch plays takes to be heard.
// The built-in song's source plays in a LivePlayer (with its Scout and the recent states kept,
// as --watch has them) into a simulated device that pulls at the pace of real time; at order
// positions 0, 6, 12 and 20 a copy with every channel's volume changed is renamed over the file,
// then read, compiled, prepared and adopted as the player does. Printed for each position: the
// time from the rename to the pull that first hands the device a frame of the new version, and
// the frames the device played as silence meanwhile (the goal: at most 250 ms and 0 frames). A
// last edit at order 12 changes the pads' bandwidth too: that channel's Patch is built afresh
// (its tables) before the adopt, and the old one plays meanwhile.
// The wake-up of the player's file watch (inotify, which poll returns at once) is not in it.
//
//   edit_latency_bench [SOURCE]    (default: songdata/song.fgsong of the source tree)

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/load_estimate.h"
#include "engine/facade/scout.h"
#include "player/live_player.h"
#include "songformat/song_file.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out.flush());
}

// Every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Every channel's volume line set to `volume`.
std::string withVolume(std::string text, int volume) {
  for (size_t at = text.find("\n  volume "); at != std::string::npos;
       at = text.find("\n  volume ", at + 1)) {
    const size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, "  volume " + std::to_string(volume));
  }
  return text;
}

bool imageOf(const std::string& path, fg::SongFile& file, fg::SongImage& image) {
  file = fg::readSongFile(path);
  if (!file.ok()) {
    std::fprintf(stderr, "edit_latency_bench: %s\n", file.error.c_str());
    return false;
  }
  return fg::readSongImage(file.image, image).ok();
}

}  // namespace

int main(int argc, char** argv) {
  fg::prepareEngine();
  const std::string source = argc > 1 ? argv[1] : FG_SOURCE_DIR "/songdata/song.fgsong";
  const std::string text = readText(source);
  char dirTemplate[] = "/tmp/edit_latency_bench.XXXXXX";
  if (text.empty() || mkdtemp(dirTemplate) == nullptr) {
    std::fprintf(stderr, "edit_latency_bench: cannot read %s or make a directory\n",
                 source.c_str());
    return 1;
  }
  const std::string dir = dirTemplate;
  const std::string song = dir + "/song.fgsong";
  const std::string next = dir + "/next.fgsong";
  writeText(song, text);

  fg::SongFile file;
  fg::SongImage current;
  if (!imageOf(song, file, current)) return 1;
  auto engine = std::make_unique<fg::Engine>();
  if (!engine->load(current).ok()) return 1;
  const fg::SongTimeline timeline(engine->song());
  auto scout = std::make_shared<fg::Scout>(file.image);
  scout->waitFor(timeline.orderCount() - 1);

  fg::player::LivePlayer player;
  fg::player::PlayRange range;
  range.end = timeline.passBlocks();
  player.keepRecentStates(true);
  player.start(fg::player::SongVersion{std::move(engine), scout, 0}, range, 0);

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> waitingFor{0};
  std::atomic<long long> heardAt{0};  // steady clock, microseconds
  std::thread device([&] {
    std::vector<uint8_t> pull(fg::player::kPullFrames * 4);
    auto due = Clock::now();
    while (!stop.load()) {
      player.pull(pull.data(), int(pull.size()));
      const uint32_t wanted = waitingFor.load();
      if (wanted != 0 && player.firstAdoptedHeard().number == wanted && heardAt.load() == 0)
        heardAt.store(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                .count());
      due += std::chrono::microseconds(1000000LL * fg::player::kPullFrames / 44100);
      std::this_thread::sleep_until(due);
    }
  });
  while (!player.ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::printf("%-40s %12s %14s\n", "edit", "rename to", "silent frames");
  struct Edit {
    int order;
    bool structural;  // a Patch rebuilt: no goal of 250 ms
  };
  int version = 0;
  bool within = true;
  for (const Edit edit :
       {Edit{0, false}, Edit{6, false}, Edit{12, false}, Edit{20, false}, Edit{12, true}}) {
    if (edit.order >= timeline.orderCount()) break;
    player.jump(timeline.blockOfOrder(edit.order));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ++version;
    // The volumes (every channel keeps its Patch), or the pads' bandwidth as well (the pad
    // channel's Patch is built afresh, with its two tables).
    std::string edited = withVolume(text, 40 + 20 * version);
    if (edit.structural) edited = replaced(edited, "    bandwidth 50 ", "    bandwidth 60 ");
    writeText(next, edited);
    const long long silentBefore = player.underrunFrames();
    heardAt.store(0);
    waitingFor.store(uint32_t(version));
    const Clock::time_point renamed = Clock::now();
    std::rename(next.c_str(), song.c_str());

    // What the player does with the renamed file.
    fg::SongFile nextFile;
    fg::SongImage nextImage;
    if (!imageOf(song, nextFile, nextImage) || !fg::findEngineStops(nextImage).empty()) return 1;
    auto adoption = std::make_shared<fg::Adoption>(fg::prepareAdoption(current, nextImage));
    fg::SongTimeline nextTimeline(*adoption->song());
    const int rebuilt = __builtin_popcount(adoption->rebuiltChannels());
    // The new version's scout, as the player starts one; the next jump waits for it below.
    auto nextScout = std::make_shared<fg::Scout>(nextFile.image);
    player.adopt(fg::player::AdoptedVersion{adoption, nextScout, nextTimeline, range, version});
    const auto give = Clock::now() + std::chrono::seconds(10);
    while (heardAt.load() == 0 && Clock::now() < give)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    current = std::move(nextImage);
    nextScout->waitFor(timeline.orderCount() - 1);

    const long long at = heardAt.load();
    const double ms = at == 0 ? -1.0
                              : double(at - std::chrono::duration_cast<std::chrono::microseconds>(
                                                renamed.time_since_epoch())
                                                .count()) /
                                    1000.0;
    const long long silent = player.underrunFrames() - silentBefore;
    within = within && ms >= 0.0 && (edit.structural || ms <= 250.0) && silent == 0;
    const std::string what = "order " + std::to_string(edit.order) +
                             (edit.structural ? ": volumes, pads' bandwidth" : ": volumes") + " (" +
                             std::to_string(rebuilt) + " Patches built)";
    std::printf("%-40s %9.1f ms %14lld\n", what.c_str(), ms, silent);
  }
  stop.store(true);
  device.join();
  player.stop();
  std::remove(song.c_str());
  rmdir(dir.c_str());
  std::printf("%s\n", within ? "every edit within the goal (250 ms but for a rebuilt Patch, no "
                               "silence)"
                             : "an edit missed the goal (250 ms but for a rebuilt Patch, no "
                               "silence)");
  return within ? 0 : 1;
}
