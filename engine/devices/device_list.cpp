#include "engine/devices/device_list.h"

#include <xmmintrin.h>

#include <array>
#include <cfenv>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/devices/arithmetic.h"
#include "engine/devices/bus_input.h"
#include "engine/devices/chorus.h"
#include "engine/devices/compressor.h"
#include "engine/devices/constant.h"
#include "engine/devices/delay.h"
#include "engine/devices/envelope.h"
#include "engine/devices/equaliser.h"
#include "engine/devices/filter.h"
#include "engine/devices/mixer.h"
#include "engine/devices/multiplier.h"
#include "engine/devices/noise.h"
#include "engine/devices/oscillator.h"
#include "engine/devices/output_pair.h"
#include "engine/devices/pitch.h"
#include "engine/devices/reverb.h"
#include "engine/devices/sampler.h"
#include "engine/devices/selector.h"
#include "engine/devices/silent.h"
#include "engine/devices/spectral_pad.h"
#include "engine/devices/tempo.h"
#include "engine/devices/voice_frequency.h"
#include "engine/devices/waveshaper.h"

namespace fg {
namespace {

// Every device, one record each. A new DeviceType is its own header and source file, its
// include above and one line here (docs/architecture.md, "Adding a DeviceType"); the silent
// types follow from their own list. Everything else that lists devices reads these records.
constexpr const DeviceUnit* kDevices[] = {
    &outputPair::kUnit, &oscillator::kUnit,     &envelope::kUnit,      &reverb::kUnit,
    &filter::kUnit,     &arithmetic::kUnit,     &noise::kUnit,         &pad::kUnit,
    &sampler::kUnit,    &voiceFrequency::kUnit, &pitch::kUnit,         &constant::kUnit,
    &tempo::kUnit,      &selector::kUnit,       &delay::kUnit,         &chorus::kUnit,
    &busInput::kUnit,   &equaliser::kUnit,      &waveshaper::kUnit,    &compressor::kUnit,
    &multiplier::kUnit, &mixer::kUnit,          &selector::kPlainUnit,
};

struct Library {
  std::array<const DeviceUnit*, kDeviceTypeCount> byType{};
  std::vector<const DeviceUnit*> registered;  // in type order
  // Records of the numbers without a device, with their generated names.
  std::array<DeviceUnit, kDeviceTypeCount> unknown{};
  std::array<std::string, kDeviceTypeCount> unknownNames;

  Library() {
    for (const DeviceUnit* unit : kDevices) byType[size_t(unit->type - kFirstDeviceType)] = unit;
    for (const DeviceUnit& unit : silent::units())
      byType[size_t(unit.type - kFirstDeviceType)] = &unit;
    for (int type = kFirstDeviceType; type <= kLastDeviceType; ++type) {
      const size_t i = size_t(type - kFirstDeviceType);
      if (byType[i]) {
        registered.push_back(byType[i]);
        continue;
      }
      unknownNames[i] = "type" + std::to_string(type);
      unknown[i] = DeviceUnit{.type = type,
                              .name = unknownNames[i].c_str(),
                              .summary = "Not a device: reads as silence."};
      byType[i] = &unknown[i];
    }
  }
};

const Library& library() {
  // Initialised once even when two threads arrive together; the second waits for the constructor.
  static const Library lib;
  return lib;
}

constexpr DeviceUnit kOutOfRange{.type = 0, .name = "unknown", .summary = "Not a DeviceType."};

}  // namespace

const DeviceUnit& deviceUnit(int deviceType) {
  if (deviceType < kFirstDeviceType || deviceType > kLastDeviceType) return kOutOfRange;
  return *library().byType[size_t(deviceType - kFirstDeviceType)];
}

std::span<const DeviceUnit* const> deviceUnits() {
  return library().registered;
}

std::span<const ParamDescriptor> descriptors(int deviceType) {
  return deviceUnit(deviceType).params;
}

const char* deviceTypeName(int deviceType) {
  return deviceUnit(deviceType).name;
}

int deviceTypeFromName(const char* name) {
  // The lowest number wins if names repeat. Generated names match too: "type600" gives 600 when no
  // device has that number.
  for (int type = kFirstDeviceType; type <= kLastDeviceType; ++type)
    if (std::strcmp(deviceUnit(type).name, name) == 0) return type;
  return -1;
}

void prepareDeviceLibrary() {
  library();
  // The pads' shared transform configuration beside the sawtooth tables, in round toward zero
  // as a pad reset would make it.
  std::thread transform;
  try {
    // The rounding change stays on this thread and leaves the caller's mode alone. The mask clears
    // flush-to-zero (0x8000) and denormals-are-zero (0x0040), so denormal values survive.
    transform = std::thread([] {
      std::fesetround(FE_TOWARDZERO);
      _mm_setcsr(_mm_getcsr() & ~0x8040u);
      preparePadTransform();
    });
  } catch (...) {
    // No thread: the first pad reset makes it.
  }
  buildSawTables();
  if (transform.joinable()) transform.join();
}

}  // namespace fg
