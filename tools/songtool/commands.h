#pragma once
// The pieces of songtool that live in their own files.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/model/song_image.h"

namespace fg {
class Audition;
}
namespace CLI {
class App;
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

// A command is declared on its CLI11 App (command_line.h): its description, footer and options,
// and what runs once they are parsed, which returns the exit code. The options are bound to
// storage that the returned function holds, so it must outlive the App's parse.
using CommandRun = std::function<int()>;

// `songtool render FILE [-o OUT] [--format F] [range and channel options] [--stems DIR |
// --stems-pre-master DIR] [--threads N] [--max-memory SIZE] [--max-load-time SECONDS]`
// (render.cpp). Runs on the main thread in round-toward-zero mode, as the programs' start-up
// does.
CommandRun declareRender(CLI::App& app);

// `songtool play FILE [...]` (play.cpp): the song in real time through SDL2. Runs on the main
// thread in round-toward-zero mode, which loading a song needs.
CommandRun declarePlay(CLI::App& app);

// `songtool new FILE`: the starter song (new.cpp, starter.fgsong).
CommandRun declareNew(CLI::App& app);

// `songtool studio FILE [--port N] [--no-browser] [--listen ADDR] [--audio device|browser]`: the
// tracker in the browser (studio.cpp, the page in studio/).
CommandRun declareStudio(CLI::App& app);

// `songtool devices [TYPE]`: the device records (devices.cpp).
CommandRun declareDevices(CLI::App& app);

// `songtool check FILE [--render] [--blocks N] [--strict]` (check.cpp), and the printing of
// source errors and warnings that compile shares with it.
CommandRun declareCheck(CLI::App& app);
void printSourceErrors(const std::string& file, const fg::SourceParseResult& parsed);
// SOURCE:LINE:COLUMN: warning: MESSAGE for each value that compiles but not as written.
void printSourceWarnings(const std::string& file, const fg::SourceParseResult& parsed);
// SOURCE:LINE: warning: WHERE: MESSAGE for a source, IMAGE: WHERE: warning: MESSAGE otherwise.
void printWarnings(const std::string& file, const std::vector<fg::SongWarning>& warnings,
                   bool source);

// `songtool audition FILE --channel CH --notes ... [-o OUT]` (audition.cpp); like render, in
// round-toward-zero mode.
CommandRun declareAudition(CLI::App& app);
// Without -o the audition is played through the default audio output as it is rendered (on a
// thread of its own); returns the exit code.
int playAudition(fg::Audition& audition);

// `songtool embed FILE -o OUT [--name NAME]` (embed.cpp): the song as a C array.
CommandRun declareEmbed(CLI::App& app);

}  // namespace songtool
