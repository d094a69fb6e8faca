/*
 * Maps a device number to its process, reset and prerender functions through a table built at
 * compile time. deviceUnit checks the range and returns a reference into that table, or the shared
 * empty record for a number outside it. Lookups therefore need no set-up call;
 * prepareDeviceLibrary only builds the oscillator's sawtooth tables.
 */
#include "engine/devices/device_table.h"

#include <array>

#include "engine/devices/delay_chorus.h"
#include "engine/devices/envelope.h"
#include "engine/devices/equaliser.h"
#include "engine/devices/filter.h"
#include "engine/devices/noise_dynamics.h"
#include "engine/devices/oscillator.h"
#include "engine/devices/reverb.h"
#include "engine/devices/sampler.h"
#include "engine/devices/spectral_pad.h"
#include "engine/devices/utilities.h"

namespace fg {
namespace {

using Table = std::array<DeviceUnit, 256>;

constexpr Table buildTable() {
  Table t{};
  // The slot is the type's distance from the first number: 537 lands in slot 537 - 512 = 25. A
  // number outside the table stops compilation, because buildTable is evaluated as a constant.
  auto set = [&t](int type, DeviceUnit unit) { t[size_t(type - kFirstDeviceType)] = unit; };
  set(512, {processOutputPair, nullptr, nullptr});
  set(513, {processOscillator, nullptr, nullptr});
  set(514, {processEnvelope, resetEnvelope, nullptr});
  set(515, {processReverb, resetReverb, nullptr});
  set(516, {processFilter, resetFilter, nullptr});
  set(517, {processArithmetic, nullptr, nullptr});
  set(518, {processNoise, resetNoise, nullptr});
  set(519, {processSpectralPad, resetSpectralPad, nullptr});
  set(521, {processSampler, resetSampler, prerenderSampler});
  set(522, {processVoiceFrequency, nullptr, nullptr});
  set(523, {processPitch, nullptr, nullptr});
  set(524, {processConstant, nullptr, nullptr});
  set(526, {processTempo, nullptr, nullptr});
  set(527, {processSelector, nullptr, nullptr});
  set(529, {processDelay, resetDelay, nullptr});
  set(530, {processChorus, resetChorus, nullptr});
  set(532, {processBusInput, nullptr, nullptr});
  set(534, {processEqualiser, resetEqualiser, nullptr});
  set(535, {processWaveshaper, nullptr, nullptr});
  set(537, {processCompressor, resetCompressor, nullptr});
  set(539, {processMultiplier, nullptr, nullptr});
  set(540, {processMixer, nullptr, nullptr});
  set(543, {processSelector, nullptr, nullptr});
  // 520, 525, 528, 531, 533, 536, 538, 541, 542 and 544..767 have no processing: their output
  // buffer keeps the zeros it was created with.
  return t;
}

constexpr Table kTable = buildTable();
constexpr DeviceUnit kEmpty{};

}  // namespace

const DeviceUnit& deviceUnit(int deviceType) {
  // This check must cover exactly the table's 256 slots, since the indexing below has no bounds
  // check of its own. A record may hold null for reset or prerender, as the oscillator's does.
  if (deviceType < kFirstDeviceType || deviceType > kLastDeviceType) return kEmpty;
  return kTable[size_t(deviceType - kFirstDeviceType)];
}

void prepareDeviceLibrary() {
  buildSawTables();
}

}  // namespace fg
