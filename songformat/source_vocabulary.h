#pragma once
// What the song source reader and printer share: the defaults a source may leave out, note
// names, and how a parameter's level relates to its stored value. Internal to songformat.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/model/param_descriptor.h"
#include "engine/model/song_image.h"

namespace fg::source_text {

// The controller a parameter is bound to when its source line has no "mod": no lane drives a
// negative ControllerId (lanes carry 0..254) and velocity is 8, so nothing ever moves it.
inline constexpr int32_t kUnboundController = -1;
inline constexpr int32_t kVelocityController = 8;

inline constexpr uint8_t kLaneUnbound = 255;
// What a channel has when its source leaves the line out.
inline constexpr uint8_t kDefaultNoteColumns = 1;
inline constexpr uint8_t kDefaultVolume = 255;
inline constexpr int8_t kPhraseRest = -127;
inline constexpr int8_t kPhraseRelease = 97;

inline constexpr const char* kNoteLetters[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                 "F#", "G-", "G#", "A-", "A#", "B-"};

// A note n is 12 * octave + semitone + 1 (so 49 is C-4 and 58 is A-4, 440 Hz). Names cover
// C-0 (1) to B-9 (120), except C-8, whose number 97 is the note-off.
inline bool noteHasName(uint8_t n) {
  return n >= 1 && n <= 120 && n != kNoteOff;
}

inline std::string hex2(uint8_t v) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", v);
  return s;
}

// The level of a parameter is its stored value plus the descriptor's minimum, the number the
// value is scaled from. A 4-byte field wraps, as the loader's 32-bit addition does, so every
// int32 level names exactly one stored value.
inline int64_t levelOf(const ParamDescriptor& d, uint32_t raw) {
  if (storedWidthBytes(d) >= 4) return int32_t(raw + uint32_t(d.minimum));
  return int64_t(raw) + d.minimum;
}

inline std::string realText(double v) {
  char s[48];
  std::snprintf(s, sizeof s, "%.6g", v);
  // Large constants read better in full than as 2.14748e+06.
  if (std::string_view(s).find('e') != std::string_view::npos)
    std::snprintf(s, sizeof s, "%.3f", v);
  return s;
}

inline bool isIdentifierStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
inline bool isIdentifier(std::string_view s) {
  if (s.empty() || !isIdentifierStart(s[0])) return false;
  for (char c : s)
    if (!isIdentifierStart(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

}  // namespace fg::source_text
