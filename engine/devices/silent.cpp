/*
 * Keeps a constant table of units that name no process function and hands it out as one span.
 */
#include "engine/devices/silent.h"

namespace fg::silent {
namespace {

constexpr const char* kSummary = "No processing: reads as silence.";

constinit const DeviceUnit kUnits[] = {
    {520, "silent520", kSummary, {}, {}}, {525, "silent525", kSummary, {}, {}},
    {528, "silent528", kSummary, {}, {}}, {531, "silent531", kSummary, {}, {}},
    {533, "silent533", kSummary, {}, {}}, {536, "silent536", kSummary, {}, {}},
    {538, "silent538", kSummary, {}, {}}, {541, "silent541", kSummary, {}, {}},
    {542, "silent542", kSummary, {}, {}},
};

}  // namespace

// The table has static storage, so the span stays valid after the call returns.
std::span<const DeviceUnit> units() {
  return kUnits;
}

}  // namespace fg::silent
