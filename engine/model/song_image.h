#pragma once
// SongImage: the song's byte stream, taken apart field by field into plain data. Every byte of a
// valid image has a place here, so writing the structure back gives the identical bytes. The
// loader instantiates a playable Song from it; songtool shows, dumps and compiles it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/model/param_descriptor.h"

namespace fg {

// Limits of the data model.
constexpr int kMaxChannels = 32;
constexpr int kMaxNoteColumns = 8;
constexpr int kMaxLanes = 8;
constexpr int kMaxOrderLength = 99;
constexpr int kMaxRows = 255;
constexpr int kMaxPhrases = 32;
constexpr int kMaxPhraseColumns = 8;
constexpr int kMaxVoices = 16;
constexpr int kDeviceInputs = 16;
constexpr int kPatchVersion = 2;

struct ImageParam {
  uint32_t raw = 0;        // stored value, an unsigned offset from the descriptor's minimum
  int32_t controller = 0;  // modulatable parameters only: the ControllerId (zigzag byte)
  uint32_t rawAtZero = 0;  // modulatable parameters only: stored value at controller 0.0
  uint32_t rawAtOne = 0;   // modulatable parameters only: stored value at controller 1.0
};

struct ImageDevice {
  int type = 512;                              // DeviceType, the stored byte plus 512
  std::vector<ImageParam> params;              // one per descriptor of the type
  std::array<uint8_t, kDeviceInputs> links{};  // 0 = unlinked, n = device n of the patch
};

struct ImagePatch {
  uint8_t version = kPatchVersion;
  std::vector<ImageDevice> devices;
};

struct ImageChannel {
  uint8_t noteColumnCount = 0;
  uint8_t laneCount = 0;
  std::array<uint8_t, kMaxLanes> laneController{};  // 255 = drives nothing
  uint8_t volume = 0;                               // byte; the channel volume is byte / 255
  ImagePatch patch;
};

struct CommandCell {
  uint8_t command = 0;
  uint8_t value = 0;
};

// Command numbers of a command cell. 1..5 mark an automation point of the cell's lane; the number
// is the curve of the segment that ends there. Other numbers have no action of their own.
enum Command : uint8_t {
  kCommandNone = 0,
  kPointHold = 1,
  kPointLinear = 2,
  kPointQuadratic = 3,
  kPointSquareRoot = 4,
  kPointLast = 5,  // accepted as a point; its segment has no formula and yields 0
  kCommandSpeed = 7,
  kCommandPhrase = 10,
};

// Special note cell values; every other non-zero value is a note number (58 is 440 Hz).
constexpr uint8_t kNoteEmpty = 0;
constexpr uint8_t kNoteOff = 97;
constexpr uint8_t kNoteCut = 127;

// The cells of one channel in one pattern: notes[column][row], commands[lane][row].
struct ImageChannelCells {
  std::vector<std::vector<uint8_t>> notes;
  std::vector<std::vector<CommandCell>> commands;
};

struct ImagePhraseStep {
  uint8_t noteIndex = 0;
  int8_t semitone = 0;  // -127 = rest, 97 = release
  int8_t octave = 0;
};

struct ImagePhrase {
  uint8_t length = 0;
  uint8_t columnCount = 0;
  uint8_t stepsPerBeat = 0;
  std::vector<std::vector<ImagePhraseStep>> columns;  // columns[column][step]
};

struct SongImage {
  uint8_t speed = 1;
  uint8_t rowsPerBeat = 1;
  int8_t masterChannel = 0;
  std::vector<uint8_t> orderList;
  std::vector<ImageChannel> channels;
  std::vector<uint8_t> patternLengths;  // one per pattern number below patternCount()
  // cells[channel][pattern]
  std::vector<std::vector<ImageChannelCells>> cells;
  std::vector<ImagePhrase> phrases;

  // The largest pattern number of the OrderList plus 1; 1 for an empty OrderList.
  int patternCount() const;
};

int patternCountOf(std::span<const uint8_t> orderList);

enum class ImageError {
  none,
  truncated,   // the stream ends before an item
  overLong,    // bytes follow the last Phrase
  overLimit,   // a count breaks a limit of the data model
  badVersion,  // a patch record with devices whose version is not 2
};

struct ImageParseResult {
  ImageError error = ImageError::none;
  size_t offset = 0;    // byte offset at which the problem was found
  std::string message;  // "byte 1234: ..." one line, no trailing newline
  bool ok() const { return error == ImageError::none; }
};

// Reads a SongImage, checking every count against the stream and the limits above. Never reads
// outside `bytes`. `layout` gives each DeviceType's parameter list, which fixes how many bytes
// each parameter takes.
ImageParseResult parseSongImage(std::span<const uint8_t> bytes, SongImage& image,
                                ParamLayout layout);

}  // namespace fg
