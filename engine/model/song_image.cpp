/*
 * Turns the bytes of a song image into a SongImage, or into the first error found and its byte
 * offset. parseSongImage passes one CheckedReader through the record readers in stream order, so
 * the shared cursor and its kept failure link them all. What is read early shapes what follows:
 * channel counts size the cell tables, and the OrderList fixes how many patterns have lengths and
 * cells. Parameter widths are not in the stream but come from the caller's ParamLayout, so a wrong
 * layout would shift every later read.
 */
#include "engine/model/song_image.h"

#include <algorithm>
#include <cstdio>

namespace fg {
namespace {

// A cursor over untrusted bytes. The first failure is kept; later reads return 0 and change
// nothing, so the parser can run straight through and report only the first problem.
class CheckedReader {
 public:
  explicit CheckedReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool failed() const { return result_.error != ImageError::none; }
  size_t position() const { return pos_; }
  const ImageParseResult& result() const { return result_; }

  // Makes sure `count` more bytes exist for the named item.
  bool need(size_t count, const std::string& what) {
    if (failed()) return false;
    // Compares with the bytes left rather than adding count to pos_, so nothing can overflow; pos_
    // never passes the end, so the subtraction cannot wrap.
    if (bytes_.size() - pos_ < count) {
      fail(ImageError::truncated, pos_,
           "the image ends inside " + what + " (expected " + std::to_string(count) +
               (count == 1 ? " byte, " : " bytes, ") + std::to_string(bytes_.size() - pos_) +
               " left)");
      return false;
    }
    return true;
  }

  // Reads an unsigned little-endian field: the bytes 34 12 give 0x1234. It takes all of its bytes
  // or, when too few are left, none, and then returns 0. The result holds at most four bytes.
  uint32_t field(int bytesWide, const std::string& what) {
    if (!need(size_t(bytesWide), what)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < bytesWide; ++i) v |= uint32_t(bytes_[pos_ + i]) << (8 * i);
    pos_ += size_t(bytesWide);
    return v;
  }
  uint8_t byte(const std::string& what) { return uint8_t(field(1, what)); }
  // Undoes zigzag coding, where the low bit carries the sign: 4 gives 2, 5 gives 2 ^ -1 = -3, and
  // 255 gives -128. A failed read gives 0.
  int8_t zigzag(const std::string& what) {
    const uint8_t v = byte(what);
    return int8_t((v >> 1) ^ -(v & 1));
  }

  // Keeps only the first failure, so a follow-on error from a zero returned by a failed read
  // cannot replace the real cause.
  void fail(ImageError error, size_t offset, const std::string& message) {
    if (failed()) return;
    result_.error = error;
    result_.offset = offset;
    result_.message = "byte " + std::to_string(offset) + ": " + message;
  }
  // Records the failure without comparing anything: callers test the value first, and pass the
  // offset they noted before reading it, so the message points at the count byte itself.
  void limit(size_t offset, const std::string& what, int value, int maximum) {
    fail(ImageError::overLimit, offset,
         what + " is " + std::to_string(value) + ", expected at most " + std::to_string(maximum));
  }

 private:
  // A view of the caller's bytes, which must outlive the reader.
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  ImageParseResult result_;
};

std::string channelName(size_t ch) {
  return "channel " + std::to_string(ch);
}

// Reads every device's type and parameters first, then every device's input links, which the
// stream keeps as a separate run after them.
void readPatchRecord(CheckedReader& r, ImagePatch& patch, size_t ch, ParamLayout layout) {
  const std::string where = "the patch of " + channelName(ch);
  const size_t versionOffset = r.position();
  patch.version = r.byte(where + " (version byte)");
  const int count = r.byte(where + " (device count)");
  if (r.failed()) return;
  patch.devices.resize(size_t(count));
  for (int i = 0; i < count && !r.failed(); ++i) {
    const std::string dev = "device " + std::to_string(i) + " of the patch of " + channelName(ch);
    ImageDevice& d = patch.devices[size_t(i)];
    // The stream stores the type less 512, so one byte spans 512 to 767.
    d.type = 512 + r.byte(dev + " (type byte)");
    if (r.failed()) return;
    // Tested inside the loop, so a patch with no devices is accepted whatever its version byte
    // says.
    if (patch.version != kPatchVersion) {
      // Reported where the engine stops: right after the first device's type byte.
      r.fail(ImageError::badVersion, r.position(),
             "the patch of " + channelName(ch) + " has version " + std::to_string(patch.version) +
                 " (byte " + std::to_string(versionOffset) + "), expected " +
                 std::to_string(kPatchVersion) + " for a patch with devices");
      return;
    }
    const auto params = layout(d.type);
    d.params.resize(params.size());
    for (size_t p = 0; p < params.size() && !r.failed(); ++p) {
      const std::string item = std::string("parameter ") + params[p].name + " of " + dev;
      ImageParam& slot = d.params[p];
      // The width follows from the descriptor's range: 0 to 127 needs 7 bits and takes one byte, 0
      // to 1000 needs 10 bits and takes two. A parameter whose minimum equals its maximum still
      // takes one byte.
      slot.raw = r.field(storedWidthBytes(params[p]), item);
      if (params[p].modulatable) {
        slot.controller = r.zigzag(item + " (controller)");
        // Both end values take two bytes however wide the stored value is, and the one for
        // controller 0 comes first.
        slot.rawAtZero = r.field(2, item + " (value at controller 0)");
        slot.rawAtOne = r.field(2, item + " (value at controller 1)");
      }
    }
  }
  for (int i = 0; i < count && !r.failed(); ++i) {
    const std::string item =
        "the input links of device " + std::to_string(i) + " of the patch of " + channelName(ch);
    // Asks for the whole group of links at once, so a short image is reported at the group's start
    // with the full count expected.
    if (!r.need(kDeviceInputs, item)) return;
    for (int k = 0; k < kDeviceInputs; ++k)
      patch.devices[size_t(i)].links[size_t(k)] = r.byte(item);
  }
}

}  // namespace

// The largest pattern number plus one, so numbers the list skips count too: 0, 3, 1 gives 4. An
// empty list gives 1, so the stream still holds one pattern's length and cells.
int patternCountOf(std::span<const uint8_t> orderList) {
  int largest = -1;
  for (uint8_t p : orderList) largest = std::max(largest, int(p));
  return largest < 0 ? 1 : largest + 1;
}

int SongImage::patternCount() const {
  return patternCountOf(orderList);
}

namespace {

// The header: speed, rows per beat, the channel count, the order length and the MasterChannel;
// then the OrderList. The channel list is sized here, its records read next.
void readHeaderAndOrderList(CheckedReader& r, SongImage& image) {
  image.speed = r.byte("the header (speed)");
  image.rowsPerBeat = r.byte("the header (rows per beat)");
  size_t at = r.position();
  const int channelCount = r.byte("the header (channel count)");
  if (channelCount > kMaxChannels) r.limit(at, "the channel count", channelCount, kMaxChannels);
  at = r.position();
  const int orderLength = r.byte("the header (order length)");
  if (orderLength > kMaxOrderLength) r.limit(at, "the order length", orderLength, kMaxOrderLength);
  // The byte is reinterpreted as signed, so 255 becomes -1.
  image.masterChannel = int8_t(r.byte("the header (master channel)"));
  // Leaves before either list is sized, so a count over its limit never reaches resize.
  if (r.failed()) return;

  if (r.need(size_t(orderLength), "the order list")) {
    image.orderList.resize(size_t(orderLength));
    for (auto& entry : image.orderList) entry = r.byte("the order list");
  }
  image.channels.resize(size_t(channelCount));
}

// Each channel's record: note columns, lanes and their controllers, volume.
void readChannelRecords(CheckedReader& r, SongImage& image) {
  for (size_t ch = 0; ch < image.channels.size() && !r.failed(); ++ch) {
    ImageChannel& c = image.channels[ch];
    const std::string where = "the record of " + channelName(ch);
    size_t at = r.position();
    c.noteColumnCount = r.byte(where + " (note column count)");
    if (c.noteColumnCount > kMaxNoteColumns)
      r.limit(at, "the note column count of " + channelName(ch), c.noteColumnCount,
              kMaxNoteColumns);
    at = r.position();
    c.laneCount = r.byte(where + " (command column count)");
    if (c.laneCount > kMaxLanes)
      r.limit(at, "the command column count of " + channelName(ch), c.laneCount, kMaxLanes);
    // An over-limit laneCount is already stored in the record, so the failed() test is what keeps
    // this loop from indexing with it.
    for (int j = 0; j < c.laneCount && !r.failed(); ++j)
      c.laneController[size_t(j)] = r.byte(where + " (lane controllers)");
    c.volume = r.byte(where + " (volume)");
  }
}

// One length per pattern the OrderList reaches.
void readPatternLengths(CheckedReader& r, SongImage& image) {
  // Depends on the OrderList, which must have been read by now.
  const int patterns = image.patternCount();
  if (r.need(size_t(patterns), "the pattern lengths")) {
    image.patternLengths.resize(size_t(patterns));
    for (auto& length : image.patternLengths) length = r.byte("the pattern lengths");
  }
}

// Every channel's note cells, pattern by pattern and column by column; then every channel's
// command cells (command and value) the same way.
void readCells(CheckedReader& r, SongImage& image) {
  const int patterns = image.patternCount();
  image.cells.resize(image.channels.size());
  // Two passes over the channels, because the stream holds the note cells of all channels before
  // the first command cell.
  for (size_t ch = 0; ch < image.channels.size() && !r.failed(); ++ch) {
    image.cells[ch].resize(size_t(patterns));
    for (int p = 0; p < patterns && !r.failed(); ++p) {
      auto& cells = image.cells[ch][size_t(p)];
      const size_t rows = image.patternLengths[size_t(p)];
      const std::string item =
          "the note cells of " + channelName(ch) + ", pattern " + std::to_string(p);
      cells.notes.resize(image.channels[ch].noteColumnCount);
      for (auto& column : cells.notes) {
        // Checked before the resize, so a truncated column stays empty; the outer loops then end
        // on failed().
        if (!r.need(rows, item)) break;
        column.resize(rows);
        for (auto& cell : column) cell = r.byte(item);
      }
    }
  }
  for (size_t ch = 0; ch < image.channels.size() && !r.failed(); ++ch) {
    for (int p = 0; p < patterns && !r.failed(); ++p) {
      auto& cells = image.cells[ch][size_t(p)];
      const size_t rows = image.patternLengths[size_t(p)];
      const std::string item =
          "the command cells of " + channelName(ch) + ", pattern " + std::to_string(p);
      cells.commands.resize(image.channels[ch].laneCount);
      for (auto& lane : cells.commands) {
        // Each command cell is two bytes, so 64 rows need 128.
        if (!r.need(rows * 2, item)) break;
        lane.resize(rows);
        for (auto& cell : lane) {
          cell.command = r.byte(item);
          cell.value = r.byte(item);
        }
      }
    }
  }
}

// The phrase count, then each Phrase: length, columns, steps per beat and its steps.
void readPhrases(CheckedReader& r, SongImage& image) {
  const size_t at = r.position();
  const int phraseCount = r.byte("the phrase count");
  if (phraseCount > kMaxPhrases) r.limit(at, "the phrase count", phraseCount, kMaxPhrases);
  // After a failure the list stays empty, and the loop below does not run.
  image.phrases.resize(r.failed() ? 0 : size_t(phraseCount));
  for (size_t i = 0; i < image.phrases.size() && !r.failed(); ++i) {
    ImagePhrase& ph = image.phrases[i];
    const std::string where = "phrase " + std::to_string(i);
    ph.length = r.byte(where + " (length)");
    const size_t columnsAt = r.position();
    ph.columnCount = r.byte(where + " (column count)");
    if (ph.columnCount > kMaxPhraseColumns)
      r.limit(columnsAt, "the column count of " + where, ph.columnCount, kMaxPhraseColumns);
    ph.stepsPerBeat = r.byte(where + " (steps per beat)");
    // Stops before columnCount, possibly over its limit, sizes the columns.
    if (r.failed()) break;
    ph.columns.resize(ph.columnCount);
    for (auto& column : ph.columns) {
      // A step is three bytes, so a column of 16 steps needs 48.
      if (!r.need(size_t(ph.length) * 3, "the steps of " + where)) break;
      column.resize(ph.length);
      for (auto& step : column) {
        step.noteIndex = r.byte(where);
        step.semitone = r.zigzag(where);
        step.octave = r.zigzag(where);
      }
    }
  }
}

// Bytes after the last Phrase: an image too long, reported where they start.
ImageParseResult overLong(size_t position, size_t size) {
  // Built apart from the reader's own result, since every read succeeded: with 100 bytes and the
  // cursor at 97, it reports offset 97 and 3 more bytes.
  ImageParseResult over;
  over.error = ImageError::overLong;
  over.offset = position;
  over.message = "byte " + std::to_string(position) +
                 ": expected the end of the image after the last phrase, found " +
                 std::to_string(size - position) + " more bytes";
  return over;
}

}  // namespace

// Clears the image first, so nothing from an earlier parse remains. On an error the image keeps
// whatever was read up to then, so callers must check the result's error before using it.
ImageParseResult parseSongImage(std::span<const uint8_t> bytes, SongImage& image,
                                ParamLayout layout) {
  image = SongImage{};
  CheckedReader r(bytes);
  // The records in stream order; each step reads nothing once one has failed.
  readHeaderAndOrderList(r, image);
  if (r.failed()) return r.result();
  readChannelRecords(r, image);
  for (size_t ch = 0; ch < image.channels.size() && !r.failed(); ++ch)
    readPatchRecord(r, image.channels[ch].patch, ch, layout);
  if (r.failed()) return r.result();
  readPatternLengths(r, image);
  if (r.failed()) return r.result();
  readCells(r, image);
  if (r.failed()) return r.result();
  readPhrases(r, image);
  if (r.failed()) return r.result();
  // Reached only when every record was read, so leftover bytes are reported only if nothing else
  // is wrong.
  if (r.position() != bytes.size()) return overLong(r.position(), bytes.size());
  return r.result();
}

}  // namespace fg
