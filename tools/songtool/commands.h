#pragma once
// The pieces of songtool that live in their own files.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/model/song_image.h"

namespace fg {
class Audition;
}
#include "songformat/song_check.h"
#include "songformat/song_source.h"

namespace songtool {

constexpr int kExitOk = 0;
constexpr int kExitWriteFailed = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitWarnings = 3;  // check and compile with --strict

// False, after one line on standard error, when one of `outputs` is the file `input` (the same
// file, or the same path once normalised): every command that writes checks its outputs here
// before it writes anything, so no command overwrites the song it reads.
bool outputsSpareInput(const std::string& input, const std::vector<std::string>& outputs);

// The text of `songtool info` for a checked image of `byteLength` bytes; channel names (from a
// source, index = channel number) go beside the numbers.
std::string describeImage(const fg::SongImage& image, size_t byteLength,
                          const std::vector<std::string>& names = {});

// `songtool render FILE [-o OUT.wav] [--blocks N] [--format s16|f32] [--threads N]`. Runs on the
// main thread in round-toward-zero mode, as the programs' start-up does.
int runRender(const std::vector<std::string>& args);

// `songtool play FILE [...]` (play.cpp): the song in real time through SDL2. Runs on the main
// thread in round-toward-zero mode, which loading a song needs.
extern const char* const kPlayHelp;
int runPlay(const std::vector<std::string>& args);

// `songtool devices [TYPE]`: the device records (devices.cpp).
extern const char* const kDevicesHelp;
int runDevices(const std::vector<std::string>& args);

// `songtool check FILE [--render] [--blocks N] [--strict]` (check.cpp), and the printing of
// source errors and warnings that compile shares with it.
extern const char* const kCheckHelp;
int runCheck(const std::vector<std::string>& args);
void printSourceErrors(const std::string& file, const fg::SourceParseResult& parsed);
// SOURCE:LINE: warning: WHERE: MESSAGE for a source, IMAGE: WHERE: warning: MESSAGE otherwise.
void printWarnings(const std::string& file, const std::vector<fg::SongWarning>& warnings,
                   bool source);

// `songtool audition FILE --channel CH --notes ... [-o OUT]` (audition.cpp).
extern const char* const kAuditionHelp;
int runAudition(const std::vector<std::string>& args);
// Without -o the audition is played through the default audio output as it is rendered (on a
// thread of its own); returns the exit code.
int playAudition(fg::Audition& audition);

}  // namespace songtool
