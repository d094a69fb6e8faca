#pragma once
// The device reference as the tools print it: what every DeviceType's record says about its
// parameters and inputs, in the block form that docs/devices.md carries for each device, so the
// page can be compared with the records line by line.

#include <string>

#include "engine/graph/device_unit.h"

namespace fg {

// One device's block:
//
//   `filter`: DeviceType 516, mono output
//
//   | parameter | levels | scale | modulatable | default |
//   |---|---|---|---|---|
//   | `cutoff` | 0..10000 | 1 | yes | 0 |
//   ...
//
//   Inputs:
//
//   - 0 `signal` (unlinked: 0)
//
// "No parameters." and "No inputs." stand for empty lists. Ends with a newline.
std::string deviceReferenceBlock(const DeviceUnit& unit);

// Every registered DeviceType on one line each: number, name and summary.
std::string deviceListing();

// A parameter scale as the fraction whose float it is: 1, 1/256, 4/255, 1/44100; a scale that
// is no such fraction is written as its decimal value.
std::string scaleText(float scale);

// What an unlinked input reads or means: "0", "1", "the voice's gate", or the record's own words.
std::string unlinkedText(const DeviceInput& input);

}  // namespace fg
