// songtool devices: the device records, as the engine has them.

#include <cstdio>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "songformat/device_reference.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"

namespace songtool {

const char* const kDevicesHelp =
    "usage: songtool devices [TYPE]\n"
    "\n"
    "Without TYPE, lists every DeviceType: its number, the name song sources use and what it\n"
    "does. With TYPE (a name such as filter, or a number 512..767), prints that type's record as\n"
    "the device reference (docs/devices.md) shows it: every parameter with its level range, the\n"
    "scale from level to value (value = level x scale), whether a lane can drive it and the\n"
    "level it takes when a source leaves it out; then every input slot with what it reads while\n"
    "nothing is linked to it. The text is Markdown, taken straight from the tables the engine\n"
    "loads songs with.\n";

// Sorts the arguments first, so an unknown option is reported wherever it stands. Then it builds
// either the full list or one record as a string and writes that in one go at the end.
int runDevices(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-') {
      printError("songtool: unknown option " + a);
      std::fprintf(stderr, "\n%s", kDevicesHelp);
      return kExitBadInput;
    }
    positional.push_back(a);
  }
  if (positional.size() > 1) {
    std::fprintf(stderr, "songtool: devices takes at most one TYPE\n\n%s", kDevicesHelp);
    return kExitBadInput;
  }
  std::string text;
  if (positional.empty()) {
    text = fg::deviceListing();
  } else {
    const std::string& name = positional[0];
    int type = fg::deviceTypeFromName(name.c_str());
    // The text is tried as a number only when no name matched and it is one to three digits long.
    // That length keeps std::stoi from overflowing: 999 is the largest value it can meet, and 1000
    // stays an unknown name.
    if (type < 0 && !name.empty() && name.size() <= 3 &&
        name.find_first_not_of("0123456789") == std::string::npos)
      type = std::stoi(name);
    // One range test serves both paths: a name that was not found is still negative here, and a
    // number such as 12 lies below the first type. deviceUnit is therefore reached only with a
    // type in range.
    if (type < fg::kFirstDeviceType || type > fg::kLastDeviceType) {
      printError("songtool: no DeviceType '" + name +
                 "' (a name such as filter, or a number 512..767; songtool devices lists them)");
      return kExitBadInput;
    }
    text = fg::deviceReferenceBlock(fg::deviceUnit(type));
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // stdio buffers the text, so a failed write may show up only at the flush; the error flag covers
  // one that failed earlier.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitWriteFailed;
}

}  // namespace songtool
