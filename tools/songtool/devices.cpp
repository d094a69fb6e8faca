// songtool devices: the device records, as the engine has them.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "songformat/device_reference.h"
#include "tools/songtool/command_line.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"

namespace songtool {

namespace {

// The text is built completely before anything is written, so a refused type leaves standard
// output empty and only the error line appears.
int runDevices(const std::optional<std::string>& type) {
  std::string text;
  if (!type) {
    text = fg::deviceListing();
  } else {
    const std::string& name = *type;
    // The name lookup goes first; digits are tried only when it returns a negative number.
    int number = fg::deviceTypeFromName(name.c_str());
    // Digits only and at most three of them, so std::stoi can neither throw nor overflow: "600"
    // becomes 600, while "0600" and "-5" are not converted and number stays negative.
    if (number < 0 && !name.empty() && name.size() <= 3 &&
        name.find_first_not_of("0123456789") == std::string::npos)
      number = std::stoi(name);
    // One range test refuses both an unknown name, still negative here, and a number outside the
    // device types such as 999, so deviceUnit gets only numbers within the range.
    if (number < fg::kFirstDeviceType || number > fg::kLastDeviceType) {
      printError("songtool: no DeviceType '" + name +
                 "' (a name such as filter, or a number 512..767; songtool devices lists them)");
      return kExitBadInput;
    }
    text = fg::deviceReferenceBlock(fg::deviceUnit(number));
  }
  // Output is buffered, so a full disk may show only at the flush; ferror also catches a failure
  // during fwrite itself.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitWriteFailed;
}

}  // namespace

CommandRun declareDevices(CLI::App& app) {
  app.description(
      "Without TYPE, lists every DeviceType: its number, the name song sources use and what it "
      "does. With TYPE (a name such as filter, or a number 512..767), prints that type's record "
      "as the device reference (docs/devices.md) shows it: every parameter with its level range, "
      "the scale from level to value (value = level x scale), whether a lane can drive it, "
      "the level it takes when a source leaves it out, and the units its value may be written "
      "in (Hz, ms, dB, ...) or the names of its modes; then every input slot with what it reads "
      "while nothing is linked to it. The text is Markdown, taken straight from the tables the "
      "engine loads songs with.");
  // Shared by the parse callback and the returned function, so it outlives this call; it stays
  // empty when no TYPE is given, which selects the listing.
  auto type = std::make_shared<std::optional<std::string>>();
  app.add_option_function<std::string>("TYPE", [type](const std::string& name) { *type = name; });
  return [type] { return runDevices(*type); };
}

}  // namespace songtool
