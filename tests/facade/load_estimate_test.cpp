// The load estimate and its limits, and the scan for devices that stop the engine: the
// estimate of every device's buffers against what the device really holds, refusals that name
// the device where the limit is passed, and stop sites that match the stops that happen.

#include "engine/facade/load_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/devices/arithmetic.h"
#include "engine/devices/device_list.h"
#include "engine/devices/reverb.h"
#include "engine/devices/sampler.h"
#include "engine/facade/engine.h"
#include "support/engine_setup.h"
#include "support/render_blocks.h"
#include "support/song_builder.h"

namespace fg {
namespace {

using test::loadForTest;
using test::SongBuilder;

// A song whose channel 0 holds an output device and then the given devices, unlinked.
SongBuilder withDevices(std::initializer_list<int> types, int noteColumns = 1) {
  SongBuilder s(50, 2, 1, 0);
  s.order({0}).channel(0, noteColumns, {}).patternLength(0, 1);
  auto p = s.patch(0);
  p.add(512);
  for (int type : types) p.add(type);
  return s;
}

// Every device type's buffers as the estimate gives them and as the loaded device holds them,
// with the settings that make them largest: the estimate may round up, but not by more than a
// few samples, and never comes out below.
TEST(LoadEstimate, DeviceBuffersAsTheDevicesMakeThem) {
  for (const DeviceUnit* unit : deviceUnits()) {
    SCOPED_TRACE(unit->name);
    SongBuilder s = withDevices({unit->type});
    if (unit->type == reverb::kUnit.type) s.patch(0).stored(1, "roomSize", 255);
    const ImageDevice record = s.image().channels[0].patch.devices[1];
    auto song = loadForTest(s.image());
    const uint64_t held = song->channels[0].patch.devices[1]->buffers.bytes();
    const uint64_t estimated = estimateDeviceBytes(record);
    EXPECT_GE(estimated, held);
    EXPECT_LE(estimated, held + 1024);
  }
}

// The reverb sizes its lines for the largest room size a modulation end can reach, up to its
// five-second clamp.
TEST(LoadEstimate, ReverbFollowsItsLargestRoomSize) {
  for (uint32_t end : {0u, 300u, 65535u}) {
    SCOPED_TRACE(end);
    SongBuilder s = withDevices({reverb::kUnit.type});
    s.patch(0).stored(1, "roomSize", 10).bind(1, "roomSize", 3, 0, end);
    const ImageDevice record = s.image().channels[0].patch.devices[1];
    auto song = loadForTest(s.image());
    const uint64_t held = song->channels[0].patch.devices[1]->buffers.bytes();
    EXPECT_GE(estimateDeviceBytes(record), held);
    EXPECT_LE(estimateDeviceBytes(record), held + 1024);
  }
}

// A limit is checked before anything is made: the refusal names the device whose cost takes
// the load past it, in the order the loader builds the devices.
TEST(LoadLimits, RefusalNamesTheDeviceThatPassesTheLimit) {
  constexpr int kPad = 519, kDelay = 529;
  SongBuilder s = withDevices({kDelay, kPad, kPad, kDelay});
  const SongImage& image = s.image();
  const LoadEstimate all = estimateLoad(image);
  const LoadEstimate model = estimateLoad(withDevices({}).image());
  ASSERT_GT(all.bytes, model.bytes + 4 * (uint64_t(2) << 20));

  struct Case {
    LoadLimits limits;
    LimitCheck check;
    std::string message;
  };
  const Case cases[] = {
      {{all.bytes, all.seconds}, LimitCheck::withinLimits, ""},
      {{all.bytes - 1, all.seconds},
       LimitCheck::overMemory,
       "channel 0, device 4 (delay): loading needs about "},
      // The delay fits, the pad with its scratch does not.
      {{model.bytes + (uint64_t(2) << 20) + (uint64_t(16) << 10), all.seconds},
       LimitCheck::overMemory,
       "channel 0, device 2 (pad): loading needs about "},
      {{1000, all.seconds},
       LimitCheck::overMemory,
       "the patterns and automation lanes: loading needs about "},
      // The first pad's table build alone takes longer than a millisecond.
      {{all.bytes, 0.001}, LimitCheck::overTime, "channel 0, device 2 (pad): loading takes about "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const LimitResult r = checkLoadLimits(image, c.limits);
    EXPECT_EQ(r.check, c.check);
    EXPECT_EQ(r.message.substr(0, c.message.size()), c.message);
    EXPECT_EQ(r.message.find('\n'), std::string::npos);
  }

  test::ensureEngineReady();
  Engine engine;
  const LoadResult refused = engine.load(image, LoadOptions{0, {model.bytes, 100.0}});
  EXPECT_EQ(refused.status, LoadStatus::overMemory);
  EXPECT_EQ(refused.message.rfind("channel 0, device 1 (delay): ", 0), 0u) << refused.message;
  EXPECT_FALSE(engine.loaded());
  EXPECT_TRUE(engine.song().channels[0].patch.devices.empty());
}

// A sampler's recording is costed by what makes its source slow: of each pair the second
// setting must estimate longer, or a song of slow recordings would load for far longer than its
// estimate. A linked modulation input counts as moving whatever its depth, since the samples it
// will carry are not in the image.
TEST(LoadEstimate, RecordingFollowsTheSettingsOfItsSource) {
  constexpr int kOscillator = 513, kFilter = 516, kWaveshaper = 535, kSampler = 521;
  using Adjust = void (*)(test::PatchBuilder&);
  struct Case {
    const char* what;
    int sourceType;
    Adjust cheap, slow;
  };
  const Case cases[] = {
      {"sawtooth, then sine", kOscillator, [](test::PatchBuilder& p) { p.set(2, "waveform", 2); },
       [](test::PatchBuilder& p) { p.set(2, "waveform", 0); }},
      {"triangle, then pulse", kOscillator, [](test::PatchBuilder& p) { p.set(2, "waveform", 1); },
       [](test::PatchBuilder& p) { p.set(2, "waveform", 3); }},
      {"cutoff input unlinked, then linked", kFilter,
       [](test::PatchBuilder& p) { p.link(2, 0, 1); },
       [](test::PatchBuilder& p) { p.link(2, 0, 1).link(2, 1, 1); }},
      {"resonance input unlinked, then linked", kFilter,
       [](test::PatchBuilder& p) { p.link(2, 0, 1); },
       [](test::PatchBuilder& p) { p.link(2, 0, 1).link(2, 2, 1); }},
      {"no shape, then the exponential", kWaveshaper, [](test::PatchBuilder&) {},
       [](test::PatchBuilder& p) { p.set(2, "shape", 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Device 3 records device 2; device 1, an oscillator, feeds the filter's inputs, the same
    // recorded devices in both songs of a pair.
    auto song = [&](Adjust adjust) {
      SongBuilder s = withDevices({kOscillator, c.sourceType, kSampler});
      auto p = s.patch(0);
      p.stored(3, "sampleLength", 255).link(3, 0, 2);
      adjust(p);
      return estimateLoad(s.image()).seconds;
    };
    EXPECT_GT(song(c.slow), song(c.cheap));
  }
}

TEST(LoadLimits, FormatBytes) {
  EXPECT_EQ(formatBytes(850), "850 bytes");
  EXPECT_EQ(formatBytes(1536), "1.5 KiB");
  EXPECT_EQ(formatBytes(uint64_t(4) << 30), "4 GiB");
  EXPECT_EQ(formatBytes(uint64_t(123) << 20), "123 MiB");
}

// An arithmetic device with operation 3 at the given place of a song: linked into the output,
// recorded by a sampler, or not reached at all.
enum class Reach { output, sampler, nowhere };

SongImage songWithBadOperation(Reach reach, int noteColumns = 1, int operation = 3) {
  constexpr int kArithmetic = 517, kSampler = 521;
  SongBuilder s = withDevices({kArithmetic, kSampler}, noteColumns);
  auto p = s.patch(0);
  p.stored(1, "operation", uint32_t(operation));
  if (reach == Reach::output) p.link(0, 0, 1);
  if (reach == Reach::sampler) p.link(2, 0, 1).stored(2, "sampleLength", 1);
  return s.image();
}

TEST(EngineStops, TheScanFindsTheReachableDevices) {
  struct Case {
    const char* name;
    SongImage image;
    int found;
    bool whileLoading;
  };
  const Case cases[] = {
      {"linked to the output", songWithBadOperation(Reach::output), 1, false},
      {"recorded by a sampler", songWithBadOperation(Reach::sampler), 1, true},
      {"reached by nothing", songWithBadOperation(Reach::nowhere), 0, false},
      {"in a channel without voices", songWithBadOperation(Reach::output, 0), 0, false},
      {"a sampler's source in a channel without voices", songWithBadOperation(Reach::sampler, 0), 1,
       true},
      {"an operation it has", songWithBadOperation(Reach::output, 1, 2), 0, false},
      {"a sampler that records nothing",
       [] {
         SongImage image = songWithBadOperation(Reach::sampler);
         image.channels[0].patch.devices[2].params[sampler::kSampleLength].raw = 0;
         return image;
       }(),
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<StopSite> sites = findEngineStops(c.image);
    ASSERT_EQ(int(sites.size()), c.found);
    if (c.found == 0) continue;
    EXPECT_EQ(sites[0].whileLoading, c.whileLoading);
    EXPECT_EQ(sites[0].status, arithmetic::kBadOperationExit);
    EXPECT_EQ(describeStopSite(sites[0]),
              "channel 0, device 1 (arithmetic): operation 3 is not 0, 1 or 2");
  }
}

// The stop as it happens, while rendering and while loading, reaches the handler with the
// place the scan names.
void printStopAndExit(const EngineStop& stop) noexcept {
  std::fprintf(stderr, "stopped: %s, status %d\n", describeStopSite(stopSiteOf(stop)).c_str(),
               stop.status);
  std::_Exit(7);
}

TEST(EngineStopsDeathTest, TheHandlerNamesTheChannelAndDevice) {
  const char* expected =
      "stopped: channel 0, device 1 \\(arithmetic\\): operation 3 is not 0, "
      "1 or 2, status -20";
  for (Reach reach : {Reach::output, Reach::sampler}) {
    const SongImage image = songWithBadOperation(reach);
    EXPECT_EXIT(
        {
          setEngineStopHandler(printStopAndExit);
          auto song = loadForTest(image);
          test::renderBlocks(song, 1);
        },
        ::testing::ExitedWithCode(7), expected);
  }
}

TEST(EngineStopsDeathTest, WithoutAHandlerTheStatusIsTheExitCode) {
  const SongImage image = songWithBadOperation(Reach::output);
  EXPECT_EXIT(
      {
        auto song = loadForTest(image);
        test::renderBlocks(song, 1);
      },
      ::testing::ExitedWithCode(256 - 20), "^$");
}

// A song loaded to mark its stops keeps the process alive: channel 0 sounds from the start,
// channel 1 holds an arithmetic device with `operation`, silenced by a note cut until row 2
// (Block 4), where a note brings it in.
SongImage songStoppingAtRow2(int operation) {
  SongBuilder s(2, 2, 3, 2);
  s.order({0}).channel(0, 1, {}).channel(1, 1, {}).channel(2, 1, {}).patternLength(0, 4);
  auto sound = s.patch(0);
  sound.add(512);
  sound.add(524);
  sound.set(1, "value", 250).link(0, 0, 1).link(0, 1, 1);
  auto bad = s.patch(1);
  bad.add(512);
  bad.add(517);
  bad.stored(1, "operation", uint32_t(operation)).link(0, 0, 1);
  test::passThroughMaster(s, 2);
  s.note(0, 0, 0, 0, 49).note(0, 1, 0, 0, kNoteCut).note(0, 1, 0, 2, 49);
  return s.image();
}

TEST(EngineStops, AMarkedStopEndsTheSongAndLeavesTheBlocksBeforeIt) {
  const SongImage good = songStoppingAtRow2(2);
  const SongImage bad = songStoppingAtRow2(3);
  for (int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    test::ensureEngineReady();
    Engine reference, engine;
    LoadOptions options(threads);
    {
      test::ScopedRounding loading(FE_TOWARDZERO);
      ASSERT_TRUE(reference.load(good, options).ok());
      options.marksStops = true;
      ASSERT_TRUE(engine.load(bad, options).ok());
    }
    test::ScopedRounding rendering(FE_TONEAREST);
    for (int b = 0; b < 4; ++b) {
      SCOPED_TRACE(b);
      const float* expected = reference.renderBlock();
      ASSERT_TRUE(test::sameBits(engine.renderBlock(), expected, kStereoBlock));
      ASSERT_FALSE(engine.stopped());
    }
    EXPECT_NE(reference.renderBlock()[0], 0.0f);
    for (int later = 0; later < 3; ++later) {
      const float* block = engine.renderBlock();
      EXPECT_TRUE(engine.stopped());
      EXPECT_TRUE(std::all_of(block, block + kStereoBlock, [](float v) { return v == 0.0f; }));
    }
    EXPECT_EQ(engine.blocksRendered(), 4u);
    EXPECT_EQ(engine.takeSnapshot(), nullptr);
    EXPECT_EQ(describeStopSite(stopSiteOf(engine.engineStop())),
              "channel 1, device 1 (arithmetic): operation 3 is not 0, 1 or 2");
    EXPECT_EQ(engine.engineStop().status, arithmetic::kBadOperationExit);
  }
}

// A sampler that records the device stops the song while it loads: the load fails and names
// the device, and the Engine holds no song.
TEST(EngineStops, AMarkedStopWhileLoadingRefusesTheSong) {
  test::ensureEngineReady();
  Engine engine;
  LoadOptions options(0);
  options.marksStops = true;
  test::ScopedRounding loading(FE_TOWARDZERO);
  const LoadResult result = engine.load(songWithBadOperation(Reach::sampler), options);
  EXPECT_EQ(result.status, LoadStatus::stopped);
  EXPECT_EQ(result.message, "channel 0, device 1 (arithmetic): operation 3 is not 0, 1 or 2");
  EXPECT_FALSE(engine.loaded());
  EXPECT_FALSE(engine.stopped());
}

}  // namespace
}  // namespace fg
