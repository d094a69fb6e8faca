// The checked SongImage reader and the writer: field widths, zigzag bytes, the edge cases of the
// stream layout, and the refusal of truncated, over-long and garbled images.

#include "engine/model/song_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/devices/constant.h"
#include "engine/devices/device_list.h"
#include "engine/devices/envelope.h"
#include "engine/devices/output_pair.h"
#include "songformat/song_image_writer.h"

namespace fg {
namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened yields no bytes rather than an error, which is why the prefix test
// first asserts a minimum size.
Bytes readFixture(const std::string& name) {
  std::ifstream in(std::string(FG_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Joins byte groups, so a test can write a stream with one pair of braces for each part of the
// layout.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes zeros(size_t n) {
  // Parentheses matter here: braces would make a two-byte list holding n and 0.
  return Bytes(n, 0);
}

// The result refers to an entry of the type's descriptor table, not to a copy. An unknown name
// throws, which fails the test that asked for it instead of checking some other parameter.
const ParamDescriptor& param(int type, const std::string& name) {
  for (const ParamDescriptor& d : descriptors(type))
    if (name == d.name) return d;
  throw std::runtime_error("no parameter " + name);
}

// A parameter is stored as its distance from the minimum, so the width depends on d = maximum -
// minimum. A d of 255 still fits one byte, while 256 takes two.
TEST(ParamWidth, StoredBytesFollowTheRange) {
  struct Case {
    int type;
    const char* name;
    int bytes;
  };
  const Case cases[] = {
      {512, "sendBus0", 1},        {513, "phaseOffset", 1},  {516, "cutoff", 2},
      {516, "cutoffDepth", 2},     {521, "sampleLength", 1}, {521, "regionStart", 2},  // d = 256
      {537, "releaseMs", 1},                                                           // d = 255
      {519, "harmonicLevel50", 2}, {530, "baseDelay", 2},    {524, "value", 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(storedWidthBytes(param(c.type, c.name)), c.bytes) << c.type << " " << c.name;
}

// The bit count is that of d, with at least 1, and the bytes round it up: 65536 needs 17 bits and
// so 3 bytes. In the last two rows d is 4294967294 and 2147483648, more than an int32_t holds, and
// the width must still come out as 32 bits.
TEST(ParamWidth, BitsAndBytesOfSyntheticRanges) {
  struct Case {
    int32_t minimum, maximum;
    int bits, bytes;
  };
  const Case cases[] = {
      {5, 5, 1, 1},  // d = 0 still takes a bit
      {0, 1, 1, 1},
      {0, 255, 8, 1},
      {0, 256, 9, 2},
      {0, 65535, 16, 2},
      {0, 65536, 17, 3},
      {0, 16777215, 24, 3},
      {0, 16777216, 25, 4},
      {-2147483647, 2147483647, 32, 4},  // d overflows
      {-1, 2147483647, 32, 4},
  };
  for (const Case& c : cases) {
    const ParamDescriptor d{"x", c.minimum, c.maximum, 1.0f, 0};
    EXPECT_EQ(storedWidthBits(d), c.bits) << c.minimum << ".." << c.maximum;
    EXPECT_EQ(storedWidthBytes(d), c.bytes) << c.minimum << ".." << c.maximum;
  }
  EXPECT_EQ(fieldBytes(0), 0);
  EXPECT_EQ(fieldBytes(7), 1);
  EXPECT_EQ(fieldBytes(16), 2);
}

// The smallest song around one patch: one channel with one note column, no lanes, an empty
// OrderList (so one pattern), pattern length 0 and no Phrases.
Bytes songWithPatch(const Bytes& patch) {
  // The groups are the five header bytes, the channel (one note column, no lanes, volume 255), the
  // patch, one pattern length and the Phrase count. The patch thus starts at byte 8, which the
  // offsets expected in the refusal cases build on.
  return cat({{1, 1, 1, 0, 0}, {1, 0, 255}, patch, {0}, {0}});
}

TEST(SongImageReader, FourByteConstantField) {
  // DeviceType 524 (type byte 12): stored 2147483647 from FF FF FF 7F; with the minimum
  // -2147483647 its level is 0.
  const Bytes bytes = songWithPatch(cat({{2, 1, 12, 0xFF, 0xFF, 0xFF, 0x7F}, zeros(16)}));
  SongImage image;
  ASSERT_TRUE(parseSongImage(bytes, image, descriptors).ok());
  const ImageParam& p = image.channels[0].patch.devices[0].params[constant::kValue];
  EXPECT_EQ(p.raw, 2147483647u);
  // The addition is done unsigned, where it wraps by definition: 2147483647 plus the bit pattern
  // of -2147483647 gives 2^32, which is 0. The largest stored values would not fit a signed
  // addend.
  EXPECT_EQ(int32_t(p.raw + uint32_t(param(524, "value").minimum)), 0);
}

// An even byte b stands for b / 2 and an odd one for -(b + 1) / 2, so 3 is -2 and 255 is -128.
// Together they cover the whole int8_t range.
TEST(SongImageReader, ZigzagBytes) {
  // Phrase octave bytes decode as zigzag values; the writer must give back the same byte.
  const std::pair<uint8_t, int8_t> cases[] = {{0, 0},     {1, -1},     {2, 1},     {3, -2},
                                              {254, 127}, {255, -128}, {253, -127}};
  for (auto [byte, value] : cases) {
    // No channels, one pattern of length 0, then one Phrase with one step. The same byte is used
    // for semitone and octave, so both fields are checked at once.
    const Bytes bytes = cat({{1, 1, 0, 0, 0}, {0}, {1, 1, 1, 1}, {0, byte, byte}});
    SongImage image;
    ASSERT_TRUE(parseSongImage(bytes, image, descriptors).ok()) << int(byte);
    EXPECT_EQ(image.phrases[0].columns[0][0].semitone, value) << int(byte);
    EXPECT_EQ(image.phrases[0].columns[0][0].octave, value) << int(byte);
    EXPECT_EQ(writeSongImage(image), bytes) << int(byte);
  }
}

TEST(SongImageReader, LayoutEdgeCases) {
  // The 514 envelope: nine modulatable parameters of 1 + 1 + 2 + 2 bytes, two plain ones of 1.
  Bytes envelopeRecord = {2};
  // Each parameter gets its own index as value, so a reader that slips by a byte shows up in the
  // ninth one, which must read 8. Controller byte 3 is zigzag for -2, and 0x34 0x12 is 0x1234 with
  // the low byte first.
  for (int i = 0; i < 9; ++i)
    envelopeRecord = cat({envelopeRecord, {uint8_t(i), 3, 0x34, 0x12, 0xFF, 0xFF}});
  envelopeRecord = cat({envelopeRecord, {1, 0}});

  struct Case {
    const char* name;
    Bytes bytes;
    void (*check)(const SongImage&);
  };
  // A type byte is the DeviceType minus 512: 31 is 543 and 12 is 524. Each device also has 16 link
  // bytes, which come after the parameters of all the devices, as the two-device case shows with
  // its 32 zeros at the end. Version 3 is accepted here because the patch is empty; the refusal
  // cases have the same version with one device.
  const Case cases[] = {
      {"empty order list: one pattern, its length byte and cells",
       cat({{1, 1, 1, 0, 0}, {1, 0, 255}, {2, 0}, {2}, {49, 97}, {0}}),
       [](const SongImage& s) {
         EXPECT_EQ(s.patternCount(), 1);
         EXPECT_EQ(s.patternLengths, Bytes{2});
         EXPECT_EQ(s.cells[0][0].notes[0], (Bytes{49, 97}));
       }},
      {"lane count 0: the volume byte follows it",
       cat({{1, 1, 1, 0, 0}, {0, 0, 77}, {2, 0}, {0}, {0}}),
       [](const SongImage& s) { EXPECT_EQ(s.channels[0].volume, 77); }},
      {"pattern of length 0 has no cells, lanes or not",
       cat({{1, 1, 1, 2, 0}, {0, 1}, {1, 1, 5, 9}, {2, 0}, {0, 1}, {49}, {7, 3}, {0}}),
       [](const SongImage& s) {
         EXPECT_TRUE(s.cells[0][0].notes[0].empty());
         EXPECT_EQ(s.cells[0][1].notes[0], Bytes{49});
         EXPECT_EQ(s.cells[0][1].commands[0][0].command, 7);
         EXPECT_EQ(s.cells[0][1].commands[0][0].value, 3);
       }},
      {"device 543 has no parameters: the next type byte follows",
       songWithPatch(cat({{2, 2, 31, 12, 0xFF, 0xFF, 0xFF, 0x7F}, zeros(32)})),
       [](const SongImage& s) {
         ASSERT_EQ(s.channels[0].patch.devices.size(), 2u);
         EXPECT_EQ(s.channels[0].patch.devices[0].type, 543);
         EXPECT_EQ(s.channels[0].patch.devices[1].type, 524);
       }},
      {"modulatable 514 parameters take 6 bytes, plain ones 1",
       songWithPatch(cat({{2, 1}, envelopeRecord, zeros(16)})),
       [](const SongImage& s) {
         const ImageDevice& d = s.channels[0].patch.devices[0];
         ASSERT_EQ(d.params.size(), 11u);
         const ImageParam& lastModulatable = d.params[envelope::kReleaseCurve];
         EXPECT_EQ(lastModulatable.raw, 8u);
         EXPECT_EQ(lastModulatable.controller, -2);
         EXPECT_EQ(lastModulatable.rawAtZero, 0x1234u);
         EXPECT_EQ(lastModulatable.rawAtOne, 0xFFFFu);
         EXPECT_EQ(d.params[envelope::kResumeFromLevel].raw, 1u);
       }},
      {"a link byte equal to the device count is kept",
       songWithPatch(cat({{2, 1, 26}, {1}, zeros(15)})),
       [](const SongImage& s) { EXPECT_EQ(s.channels[0].patch.devices[0].links[0], 1); }},
      {"version 3 with no devices loads", songWithPatch({3, 0}),
       [](const SongImage& s) { EXPECT_EQ(s.channels[0].patch.version, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongImage image;
    const ImageParseResult r = parseSongImage(c.bytes, image, descriptors);
    ASSERT_TRUE(r.ok()) << r.message;
    // The content is checked first, then the image must count as valid and be written back to the
    // very bytes it came from, so nothing read was dropped or changed.
    c.check(image);
    EXPECT_EQ(validateSongImage(image), "");
    EXPECT_EQ(writeSongImage(image), c.bytes);
  }
}

// A count over its limit is refused at the count byte, before the data it announces is looked for:
// 33 channels with nothing behind them is overLimit, not truncated. A field cut short is reported
// at its first byte, so the constant's value gives 11 although the data ends at 13.
TEST(SongImageReader, Refusals) {
  struct Case {
    const char* name;
    Bytes bytes;
    ImageError error;
    size_t offset;
  };
  const Case cases[] = {
      {"empty file", {}, ImageError::truncated, 0},
      {"version 3 with one device: reported after its type byte",
       songWithPatch(cat({{3, 1, 26}, zeros(16)})), ImageError::badVersion, 11},
      {"33 channels", {1, 1, 33, 0, 0}, ImageError::overLimit, 2},
      {"100 order entries", {1, 1, 0, 100, 0}, ImageError::overLimit, 3},
      {"9 note columns", cat({{1, 1, 1, 0, 0}, {9, 0, 0}}), ImageError::overLimit, 5},
      {"9 lanes", cat({{1, 1, 1, 0, 0}, {1, 9, 0}}), ImageError::overLimit, 6},
      {"33 phrases", cat({{1, 1, 0, 0, 0}, {0}, {33}}), ImageError::overLimit, 6},
      {"9 phrase columns", cat({{1, 1, 0, 0, 0}, {0}, {1, 0, 9, 0}}), ImageError::overLimit, 8},
      {"a byte after the last phrase", cat({{1, 1, 0, 0, 0}, {0}, {0}, {0}}), ImageError::overLong,
       7},
      {"the constant's four bytes cut short",
       cat({{1, 1, 1, 0, 0}, {1, 0, 255}, {2, 1, 12, 0xFF, 0xFF}}), ImageError::truncated, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongImage image;
    const ImageParseResult r = parseSongImage(c.bytes, image, descriptors);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.offset, c.offset);
    // Searching backwards from position 0 can match at the very start alone, so this tests that
    // the message begins with the offset.
    EXPECT_EQ(r.message.rfind("byte " + std::to_string(c.offset) + ": ", 0), 0u) << r.message;
    EXPECT_EQ(r.message.find('\n'), std::string::npos);
  }
}

// No shorter version of the image may pass as complete or fail for another reason, and the
// reported offset may not lie past the cut. Parsing the full image at the end shows that the
// fixture itself is good, so the refusals come from the cut.
TEST(SongImageReader, EveryPrefixOfAFixtureIsRefusedAsTruncated) {
  const Bytes image = readFixture("odd.fgimg");
  ASSERT_GT(image.size(), 100u);
  for (size_t n = 0; n < image.size(); ++n) {
    SongImage parsed;
    const Bytes prefix(image.begin(), image.begin() + std::ptrdiff_t(n));
    const ImageParseResult r = parseSongImage(prefix, parsed, descriptors);
    EXPECT_EQ(r.error, ImageError::truncated) << n;
    EXPECT_LE(r.offset, n) << n;
  }
  SongImage parsed;
  ASSERT_TRUE(parseSongImage(image, parsed, descriptors).ok());
  EXPECT_EQ(writeSongImage(parsed), image);
}

TEST(SongImageReader, GarbledImagesParseOrFailCleanly) {
  // Random byte changes: every result is a clean refusal naming a byte inside the image, or an
  // image that writes back to exactly the bytes read.
  const Bytes original = readFixture("odd.fgimg");
  // A fixed seed gives the same 3000 images on each run, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = original;
    // One to four bytes change, possibly the same one twice or to the value it already had, so
    // some rounds may still hold the original image.
    const int changes = 1 + int(random() % 4);
    for (int i = 0; i < changes; ++i) bytes[random() % bytes.size()] = uint8_t(random());
    // About a quarter of the rounds are also cut, to a length from 0 up to the full size, which
    // joins truncation with wrong counts.
    if (random() % 4 == 0) bytes.resize(random() % (bytes.size() + 1));
    SongImage image;
    const ImageParseResult r = parseSongImage(bytes, image, descriptors);
    if (r.ok()) {
      EXPECT_EQ(validateSongImage(image), "");
      EXPECT_EQ(writeSongImage(image), bytes) << round;
    } else {
      // The offset may equal the size, which is the position where a missing byte was expected.
      EXPECT_LE(r.offset, bytes.size()) << round;
      EXPECT_EQ(r.message.rfind("byte ", 0), 0u) << r.message;
    }
  }
}

// The image is built up by hand, and each mistake is put right before the next is made, so every
// message can be traced to one cause. Here the channel claims one note column while its cells have
// none.
TEST(SongImageWriter, ValidateNamesTheBrokenCount) {
  SongImage image;
  image.channels.resize(1);
  image.patternLengths = {0};
  image.cells.resize(1);
  image.cells[0].resize(1);
  image.channels[0].noteColumnCount = 1;
  EXPECT_NE(validateSongImage(image).find("note columns"), std::string::npos);
  // One column without any notes is right for a pattern of length 0.
  image.cells[0][0].notes.resize(1);
  EXPECT_EQ(validateSongImage(image), "");
  image.channels[0].patch.devices.resize(1);  // type 512 needs its 8 parameters
  EXPECT_NE(validateSongImage(image).find("parameters"), std::string::npos);
  image.channels[0].patch.devices[0].params.resize(8);
  image.channels[0].patch.devices[0].params[outputPair::kSendBus0].raw = 256;  // one byte
  EXPECT_NE(validateSongImage(image).find("stored value 256"), std::string::npos);
  // 255 is the largest value one byte holds. Restoring it leaves the version as the one remaining
  // mistake: version 3 is refused because the patch has a device.
  image.channels[0].patch.devices[0].params[outputPair::kSendBus0].raw = 255;
  image.channels[0].patch.version = 3;
  EXPECT_NE(validateSongImage(image).find("version 3"), std::string::npos);
}

}  // namespace
}  // namespace fg
