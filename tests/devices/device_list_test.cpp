// The device library's list of records: one record per DeviceType with a name of its own, and
// what each record says of its parameters, inputs, state and routines.

#include "engine/devices/device_list.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/model/song_image.h"

namespace fg {
namespace {

TEST(DeviceList, RegisteredRecordsHaveTheirOwnTypesAndNames) {
  std::set<int> types;
  std::set<std::string> names;
  int previous = kFirstDeviceType - 1;
  for (const DeviceUnit* unit : deviceUnits()) {
    EXPECT_TRUE(types.insert(unit->type).second) << unit->type;
    EXPECT_TRUE(names.insert(unit->name).second) << unit->name;
    EXPECT_GT(unit->type, previous) << "not in type order";
    previous = unit->type;
    EXPECT_EQ(&deviceUnit(unit->type), unit) << unit->type;
  }
  // Every number from 512 to 543 has a record of its own, and no other does.
  std::set<int> expected;
  for (int type = 512; type <= 543; ++type) expected.insert(type);
  EXPECT_EQ(types, expected);
}

TEST(DeviceList, EveryNumberHasARecordThatItsNameFindsAgain) {
  for (int type = kFirstDeviceType; type <= kLastDeviceType; ++type) {
    SCOPED_TRACE(type);
    const DeviceUnit& unit = deviceUnit(type);
    EXPECT_EQ(unit.type, type);
    EXPECT_EQ(deviceTypeFromName(deviceTypeName(type)), type);
    EXPECT_EQ(descriptors(type).data(), unit.params.data());
    EXPECT_EQ(descriptors(type).size(), unit.params.size());
    EXPECT_LE(unit.params.size(), size_t(kMaxParams));
    EXPECT_LE(unit.inputs.size(), size_t(kDeviceInputs));
  }
  EXPECT_EQ(kDeviceInputs, 16);
  EXPECT_EQ(deviceTypeFromName("no such device"), -1);
  EXPECT_STREQ(deviceTypeName(kFirstDeviceType - 1), "unknown");
  EXPECT_STREQ(deviceTypeName(kLastDeviceType + 1), "unknown");
}

TEST(DeviceList, KeepStateTypesAndTypesWithoutProcessing) {
  std::vector<int> keepState, silent;
  for (int type = kFirstDeviceType; type <= kLastDeviceType; ++type) {
    if (deviceUnit(type).keepsState) keepState.push_back(type);
    if (!deviceUnit(type).process) silent.push_back(type);
  }
  EXPECT_EQ(keepState, (std::vector<int>{515, 519, 521, 529, 530}));
  std::vector<int> expected = {520, 525, 528, 531, 533, 536, 538, 541, 542};
  for (int type = 544; type <= kLastDeviceType; ++type) expected.push_back(type);
  EXPECT_EQ(silent, expected);
  for (int type : expected) {
    const DeviceUnit& unit = deviceUnit(type);
    EXPECT_TRUE(unit.params.empty()) << type;
    EXPECT_TRUE(unit.inputs.empty()) << type;
    EXPECT_EQ(unit.reset, nullptr) << type;
    EXPECT_EQ(unit.prerender, nullptr) << type;
    if (type >= 544) {
      EXPECT_EQ(std::string(unit.name), "type" + std::to_string(type));
    }
  }
}

// For every device that processes: its parameter count, what each of its inputs reads while
// unlinked, and whether it has a reset of its own.
TEST(DeviceList, ParametersInputsAndResetsOfEveryDevice) {
  constexpr Unlinked Z = Unlinked::zero, O = Unlinked::one, G = Unlinked::gate;
  const struct {
    int type;
    size_t params;
    std::vector<Unlinked> inputs;
    bool ownReset;
  } kDevices[] = {
      // Left, right, then the four send sources; the renderer evaluates only linked sends.
      {512, 8, {Z, Z, Z, Z, Z, Z}, false},
      {513, 4, {O, Z}, false},  // frequency (1 Hz), pulse width
      {514, 11, {G}, true},     // the voice's own gate
      {515, 6, {Z}, true},
      {516, 5, {Z, Z, Z}, true},  // signal, cutoff and resonance modulation
      {517, 6, {Z, Z, O}, false},
      {518, 1, {}, true},
      {519, 55, {O}, true},
      // An unlinked source records silence; the gate is the voice's own.
      {521, 8, {Z, Z, G, Z}, true},
      {522, 2, {}, false},
      {523, 2, {O, O}, false},
      {524, 1, {}, false},
      {526, 0, {}, false},
      {527, 1, {Z, Z, Z, Z, Z, Z}, false},
      {529, 4, {Z, Z}, true},
      {530, 9, {Z}, true},
      {532, 1, {}, false},
      {534, 32, {O}, true},
      {535, 5, {Z}, false},
      {537, 4, {O, Z}, true},  // the signal to scale, the detector
      {539, 0, {Z, Z}, false},
      {540, 4, {Z, Z, Z, Z}, false},
      {543, 0, {Z, Z, Z, Z, Z, Z}, false},
  };
  size_t processing = 0;
  for (int type = kFirstDeviceType; type <= kLastDeviceType; ++type)
    processing += deviceUnit(type).process != nullptr;
  EXPECT_EQ(processing, std::size(kDevices));
  for (const auto& d : kDevices) {
    SCOPED_TRACE(d.type);
    const DeviceUnit& unit = deviceUnit(d.type);
    EXPECT_NE(unit.process, nullptr);
    EXPECT_EQ(unit.params.size(), d.params);
    ASSERT_EQ(unit.inputs.size(), d.inputs.size());
    for (size_t k = 0; k < d.inputs.size(); ++k)
      EXPECT_EQ(unit.inputs[k].unlinked, d.inputs[k]) << "input " << k;
    EXPECT_EQ(unit.reset != nullptr, d.ownReset);
    // Only the sampler records at load time.
    EXPECT_EQ(unit.prerender != nullptr, d.type == 521);
  }
}

}  // namespace
}  // namespace fg
