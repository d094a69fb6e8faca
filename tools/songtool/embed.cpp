// songtool embed: a song as a C array, so a program carries its SongImage as the programs do.

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "io/atomic_file.h"
#include "songformat/song_file.h"
#include "tools/songtool/command_line.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"

namespace songtool {
namespace {

struct EmbedOptions {
  std::string input;
  std::string output;
  std::string name;
};

// The array's name from the output file's: "music/song.h" gives song; what C does not allow in
// a name becomes '_', and a leading digit gets one before it.
std::string nameFromPath(const std::string& path) {
  std::string stem = path.substr(path.find_last_of('/') + 1);
  stem = stem.substr(0, stem.find('.'));
  std::string name;
  for (unsigned char c : stem) name += std::isalnum(c) ? char(c) : '_';
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name = "_" + name;
  return name;
}

bool validName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

int runEmbed(const EmbedOptions& o) {
  const std::string name = o.name.empty() ? nameFromPath(o.output) : o.name;
  if (!validName(name)) {
    printError("songtool: --name " + name + " is not a C name (letters, digits and _)");
    return kExitBadInput;
  }
  fg::SongFile file = fg::readSongFile(o.input);
  if (!file.ok()) {
    printErrorLines(file.error);
    return kExitBadInput;
  }
  for (const std::string& warning : file.warnings) printError(warning);
  // The file's name goes into a comment: a "*/" in it would end the comment and put the rest of
  // the name into the program.
  std::string from = o.input == "-" ? "standard input" : o.input;
  for (size_t at = from.find("*/"); at != std::string::npos; at = from.find("*/", at))
    from.replace(at, 2, "*\\/");
  std::string text = "/* Written by songtool embed from " + from + ": a SongImage of " +
                     std::to_string(file.image.size()) + " bytes. */\n";
  text +=
      "static const unsigned char " + name + "[" + std::to_string(file.image.size()) + "] = {\n";
  char hex[8];
  for (size_t i = 0; i < file.image.size(); ++i) {
    std::snprintf(hex, sizeof hex, "0x%02x,", file.image[i]);
    text += i % 12 == 0 ? "  " : " ";
    text += hex;
    if (i % 12 == 11 || i + 1 == file.image.size()) text += '\n';
  }
  text += "};\n";
  std::string error;
  if (!fg::writeFileAtomically(o.output, text, error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  return kExitOk;
}

}  // namespace

CommandRun declareEmbed(CLI::App& app) {
  app.description(
      "Writes the song FILE (a SongImage, or song source text, which is compiled first) as a C "
      "header: static const unsigned char NAME[] = {...}, the SongImage's bytes, so a program "
      "carries its song and opens it with fernglow_open(NAME, sizeof NAME, ...) "
      "(docs/embedding.md). NAME is the output file's name without its extension unless --name "
      "gives one.");
  auto o = std::make_shared<EmbedOptions>();
  app.add_option("FILE", o->input)->required();
  app.add_option("-o", o->output, "the header to write")->type_name("OUT")->required();
  app.add_option("--name", o->name, "the array's name")->type_name("NAME");
  return [o] { return runEmbed(*o); };
}

}  // namespace songtool
