/*
 * Turns device records into the text of the device reference. deviceReferenceBlock writes a
 * heading, a Markdown table with one row per parameter and a list of inputs, filling the cells
 * through scaleText, meaningColumn and unlinkedText. deviceListing prints a line per registered
 * device and a closing line for the type numbers after the last one. Nothing is kept between
 * calls: the text depends on the records alone.
 */
#include "songformat/device_reference.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "engine/devices/output_pair.h"
#include "songformat/param_units.h"
#include "songformat/song_source.h"

namespace fg {

std::string scaleText(float scale) {
  if (scale == 1.0f) return "1";
  // The scales are the floats nearest to small fractions; the smallest denominator whose
  // fraction rounds to the same float names it. Two fractions with denominators up to 65536
  // differ by far more than a float's step, so the first match is the fraction meant.
  if (std::isfinite(scale) && scale != 0.0f) {
    // The search works on the absolute value and puts the sign back in the text. For the float of
    // 4/255, q = 64 gives p = 1, but 1/64 is another float; q = 255 gives p = 4 and matches, so
    // "4/255" is returned.
    const double s = std::fabs(double(scale));
    for (long long q = 1; q <= 65536; ++q) {
      const double p = std::nearbyint(s * double(q));
      // For a small scale the first denominators round to a numerator of 0: 1/256 times 100 is
      // 0.39. They are passed over, since 0/q cannot name a nonzero scale.
      if (p < 1.0 || p > 1e9) continue;
      if (float(p / double(q)) == float(s)) {
        std::string text = scale < 0.0f ? "-" : "";
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%.0f", p);
        text += buffer;
        if (q != 1) text.append("/").append(std::to_string(q));
        return text;
      }
    }
  }
  char buffer[48];
  // Nine significant digits tell any two floats apart. A scale of 0 and scales that are not finite
  // also end up here.
  std::snprintf(buffer, sizeof buffer, "%.9g", double(scale));
  return buffer;
}

std::string unlinkedText(const DeviceInput& input) {
  // The record's own words win over the enum value.
  if (input.unlinkedMeaning) return input.unlinkedMeaning;
  switch (input.unlinked) {
    case Unlinked::zero:
      return "0";
    case Unlinked::one:
      return "1";
    case Unlinked::gate:
      return "the voice's gate";
  }
  return "0";
}

// The units a parameter takes and the span of its range in them, or its modes by level:
// "Hz, kHz: 0 Hz .. 10.0 kHz", "ms, s, by `timeScale`", "0 `sine`, 1 `triangle`, ...".
std::string meaningColumn(const DeviceUnit& unit, const ParamDescriptor& d) {
  if (!d.meaning) return "";
  std::string out;
  if (!d.meaning->modes.empty()) {
    for (size_t i = 0; i < d.meaning->modes.size(); ++i) {
      // A level without a name is skipped but still counted: names {a, null, b} with modeBase 0
      // print as 0 `a`, 2 `b`.
      if (!d.meaning->modes[i]) continue;
      if (!out.empty()) out.append(", ");
      out.append(std::to_string(int64_t(i) + d.meaning->modeBase))
          .append(" `")
          .append(d.meaning->modes[i])
          .append("`");
    }
    return out;
  }
  out = unitNames(d);
  if (out.empty()) return out;
  if (d.meaning->printsValue) out = "the value, or " + out;
  // When the measure hangs on another parameter, the range has no fixed span, so that parameter is
  // named instead.
  if (d.meaning->dependsOn >= 0 && size_t(d.meaning->dependsOn) < unit.params.size()) {
    out.append(", by `").append(unit.params[size_t(d.meaning->dependsOn)].name).append("`");
  } else {
    // A measure gets the levels of the whole device by index, so the array needs one entry per
    // parameter; the defaults fill it.
    std::vector<int64_t> levels(unit.params.size());
    for (size_t p = 0; p < levels.size(); ++p) levels[p] = omittedLevel(unit.params[p]);
    out.append(": ")
        .append(meaningText(d, levels.data(), d.minimum))
        .append(" .. ")
        .append(meaningText(d, levels.data(), d.maximum));
  }
  if (!d.meaning->printed) out.append(" (dump writes the level)");
  return out;
}

std::string deviceReferenceBlock(const DeviceUnit& unit) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string chains.
  std::string out;
  out.append("`").append(unit.name).append("`: DeviceType ").append(std::to_string(unit.type));
  // The stereo device is recognised by the address of its record, so a copy of outputPair::kUnit
  // would be called mono.
  out.append(&unit == &outputPair::kUnit ? ", stereo output\n\n" : ", mono output\n\n");
  if (unit.params.empty()) {
    out.append("No parameters.\n");
  } else {
    out.append("| parameter | levels | scale | modulatable | default | unit or modes |\n");
    out.append("|---|---|---|---|---|---|\n");
    for (const ParamDescriptor& d : unit.params) {
      out.append("| `").append(d.name).append("` | ");
      out.append(std::to_string(d.minimum)).append("..").append(std::to_string(d.maximum));
      out.append(" | ").append(scaleText(d.scale)).append(" | ");
      out.append(d.modulatable ? "yes" : "no").append(" | ");
      out.append(std::to_string(omittedLevel(d))).append(" | ");
      out.append(meaningColumn(unit, d)).append(" |\n");
    }
  }
  out.append("\n");
  if (unit.inputs.empty()) {
    out.append("No inputs.\n");
  } else {
    out.append("Inputs:\n\n");
    for (size_t k = 0; k < unit.inputs.size(); ++k) {
      out.append("- ").append(std::to_string(k)).append(" `").append(unit.inputs[k].name);
      out.append("` (unlinked: ").append(unlinkedText(unit.inputs[k])).append(")\n");
    }
  }
  return out;
}

std::string deviceListing() {
  std::string out = "type  name            what it does\n";
  for (const DeviceUnit* unit : deviceUnits()) {
    char line[64];
    // The summary is appended outside the fixed buffer, so its length is not limited by it; a long
    // name is cut by snprintf.
    std::snprintf(line, sizeof line, "%4d  %-15s ", unit->type, unit->name);
    out.append(line).append(unit->summary).append("\n");
  }
  char tail[128];
  // Takes the last entry for the highest type number, so the list must be in ascending order and
  // not empty.
  std::snprintf(tail, sizeof tail,
                "\nTypes %d..%d (type%d, ...) have no parameters and no inputs and output "
                "silence.\n",
                deviceUnits().back()->type + 1, kLastDeviceType, deviceUnits().back()->type + 1);
  out.append(tail);
  return out;
}

}  // namespace fg
