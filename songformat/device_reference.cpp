/*
 * Turns device records into text for people: a Markdown block for one device, and a listing with
 * one line per registered type. The block is appended piece by piece from the record's parameter
 * and input lists, with scaleText and unlinkedText wording the two fields that need
 * interpretation. The functions keep no state, so they can be called in any order.
 */
#include "songformat/device_reference.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/devices/device_list.h"
#include "engine/devices/output_pair.h"
#include "songformat/song_source.h"

namespace fg {

std::string scaleText(float scale) {
  if (scale == 1.0f) return "1";
  // The scales are the floats nearest to small fractions; the smallest denominator whose
  // fraction rounds to the same float names it. Two fractions with denominators up to 65536
  // differ by far more than a float's step, so the first match is the fraction meant.
  if (std::isfinite(scale) && scale != 0.0f) {
    const double s = std::fabs(double(scale));
    // For the float nearest 4/255, q = 64 gives p = 1, but 1/64 is a different float; the search
    // goes on to q = 255, where p = 4 matches and the text is "4/255".
    for (long long q = 1; q <= 65536; ++q) {
      const double p = std::nearbyint(s * double(q));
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
  // Zero, infinities, NaN and values without a matching fraction end here; nine significant digits
  // are enough to tell any two floats apart.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.9g", double(scale));
  return buffer;
}

std::string unlinkedText(const DeviceInput& input) {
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

std::string deviceReferenceBlock(const DeviceUnit& unit) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string chains.
  std::string out;
  out.append("`").append(unit.name).append("`: DeviceType ").append(std::to_string(unit.type));
  // The record is recognised by its address, so a copy of the output pair's record would be
  // described as mono.
  out.append(&unit == &outputPair::kUnit ? ", stereo output\n\n" : ", mono output\n\n");
  if (unit.params.empty()) {
    out.append("No parameters.\n");
  } else {
    out.append("| parameter | levels | scale | modulatable | default |\n");
    out.append("|---|---|---|---|---|\n");
    for (const ParamDescriptor& d : unit.params) {
      out.append("| `").append(d.name).append("` | ");
      out.append(std::to_string(d.minimum)).append("..").append(std::to_string(d.maximum));
      out.append(" | ").append(scaleText(d.scale)).append(" | ");
      out.append(d.modulatable ? "yes" : "no").append(" | ");
      out.append(std::to_string(omittedLevel(d))).append(" |\n");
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
    // The summary is appended separately, so its length is not bound by this buffer.
    std::snprintf(line, sizeof line, "%4d  %-15s ", unit->type, unit->name);
    out.append(line).append(unit->summary).append("\n");
  }
  char tail[128];
  // The last record is taken as the highest registered type, so the list must be non-empty and end
  // with it: a last type of 600 makes the range start at 601.
  std::snprintf(tail, sizeof tail,
                "\nTypes %d..%d (type%d, ...) have no parameters and no inputs and output "
                "silence.\n",
                deviceUnits().back()->type + 1, kLastDeviceType, deviceUnits().back()->type + 1);
  out.append(tail);
  return out;
}

}  // namespace fg
