/*
 * Declares nine units that differ only in type and name and set no process function, and hands
 * them out as one table.
 */
#include "engine/devices/silent.h"

namespace fg::silent {
namespace {

constexpr const char* kSummary = "No processing: reads as silence.";

constinit const DeviceUnit kUnits[] = {
    {.type = 520, .name = "silent520", .summary = kSummary},
    {.type = 525, .name = "silent525", .summary = kSummary},
    {.type = 528, .name = "silent528", .summary = kSummary},
    {.type = 531, .name = "silent531", .summary = kSummary},
    {.type = 533, .name = "silent533", .summary = kSummary},
    {.type = 536, .name = "silent536", .summary = kSummary},
    {.type = 538, .name = "silent538", .summary = kSummary},
    {.type = 541, .name = "silent541", .summary = kSummary},
    {.type = 542, .name = "silent542", .summary = kSummary},
};

}  // namespace

// The span views a constant array with static lifetime, so it stays valid and the caller owns
// nothing.
std::span<const DeviceUnit> units() {
  return kUnits;
}

}  // namespace fg::silent
