// songtool new FILE: a starter song to begin from, one channel for each sound of the cookbook.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "io/atomic_file.h"
#include "tools/songtool/command_line.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"

namespace songtool {

extern const std::string_view kStarterSong;  // starter.fgsong, compiled in

namespace {

int runNew(const std::string& output) {
  // A new song never replaces anything: an existing file (or a link, even a dangling one) under
  // that name may be the work of hours.
  struct stat st;
  if (output != "-" && ::lstat(output.c_str(), &st) == 0) {
    printError("songtool: " + output +
               " exists; songtool new writes only a file that is not there yet");
    return kExitBadInput;
  }
  std::string error;
  if (!fg::writeFileAtomically(output, kStarterSong, error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  return kExitOk;
}

}  // namespace

CommandRun declareNew(CLI::App& app) {
  app.description(
      "Writes a starter song source to FILE (which must not exist yet; '-' is standard output): "
      "channels kick, snare, hats, bass, pad, lead, fx (an echo and a reverb fed by sends) and "
      "master (equaliser, compressor and make-up gain), each with its patch from the cookbook "
      "(docs/cookbook.md), one empty pattern of 32 rows at 126 beats per minute and an OrderList "
      "of one entry. songtool check lists what is still empty.");
  auto output = std::make_shared<std::string>();
  app.add_option("FILE", *output)->required();
  return [output] { return runNew(*output); };
}

}  // namespace songtool
