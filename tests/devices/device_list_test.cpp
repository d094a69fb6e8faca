// The device library's list of records. The DeviceTypes 512..543 are checked against their
// definition: which have a record, which keep state, which have no processing, and each one's
// parameters, inputs and routines. Everything else is taken from the records themselves, so a
// new DeviceType (600, say) is checked by its record alone.

#include "engine/devices/device_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
  // Every number from 512 to 543 has a record of its own.
  for (int type = 512; type <= 543; ++type) EXPECT_TRUE(types.count(type)) << type;
}

// What every record must say of itself to be loaded, written and named: names a song source
// can write, a parameter list the image reader can take, inputs within the Device's slots.
TEST(DeviceList, EveryRecordIsUsableByTheLoaderAndTheTools) {
  const auto isWord = [](const char* name) {
    if (!name || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (const char* c = name; *c; ++c)
      if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
    return true;
  };
  for (const DeviceUnit* unit : deviceUnits()) {
    SCOPED_TRACE(unit->name);
    EXPECT_GE(unit->type, kFirstDeviceType);
    EXPECT_LE(unit->type, kLastDeviceType);
    EXPECT_TRUE(isWord(unit->name));
    ASSERT_NE(unit->summary, nullptr);
    EXPECT_NE(std::string(unit->summary), "");
    EXPECT_EQ(std::string(unit->name).rfind("type", 0), std::string::npos)
        << "names typeN belong to the numbers without a device";
    EXPECT_LE(unit->params.size(), size_t(kMaxParams));
    EXPECT_LE(unit->inputs.size(), size_t(kDeviceInputs));
    std::set<std::string> paramNames, inputNames;
    for (const ParamDescriptor& p : unit->params) {
      EXPECT_TRUE(isWord(p.name)) << p.name;
      EXPECT_TRUE(paramNames.insert(p.name).second) << p.name;
      EXPECT_LE(p.minimum, p.maximum) << p.name;
      // The modulation walk of a parameter list stops at the first scale of 0.
      EXPECT_NE(p.scale, 0.0f) << p.name;
      EXPECT_LE(p.modulatable, kModulatable) << p.name;
    }
    for (const DeviceInput& in : unit->inputs) {
      EXPECT_TRUE(isWord(in.name)) << in.name;
      EXPECT_TRUE(inputNames.insert(in.name).second) << in.name;
    }
    // Without processing there is nothing for a reset or a recording to prepare.
    if (!unit->process) {
      EXPECT_EQ(unit->reset, nullptr);
      EXPECT_EQ(unit->prerender, nullptr);
    }
  }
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
  for (int type = 512; type <= 543; ++type) {
    if (deviceUnit(type).keepsState) keepState.push_back(type);
    if (!deviceUnit(type).process) silent.push_back(type);
  }
  EXPECT_EQ(keepState, (std::vector<int>{515, 519, 521, 529, 530}));
  const std::vector<int> expected = {520, 525, 528, 531, 533, 536, 538, 541, 542};
  EXPECT_EQ(silent, expected);
  std::set<int> registered;
  for (const DeviceUnit* unit : deviceUnits()) registered.insert(unit->type);
  for (int type = kFirstDeviceType; type <= kLastDeviceType; ++type) {
    const DeviceUnit& unit = deviceUnit(type);
    const bool definedSilent = std::count(expected.begin(), expected.end(), type) != 0;
    if (!definedSilent && registered.count(type)) continue;
    SCOPED_TRACE(type);
    EXPECT_EQ(unit.process, nullptr);
    EXPECT_TRUE(unit.params.empty());
    EXPECT_TRUE(unit.inputs.empty());
    EXPECT_EQ(unit.reset, nullptr);
    EXPECT_EQ(unit.prerender, nullptr);
    EXPECT_FALSE(unit.keepsState);
    // A number without a device of its own is named after itself.
    if (!registered.count(type)) {
      EXPECT_EQ(std::string(unit.name), "type" + std::to_string(type));
    }
  }
}

// For every device of 512..543 that processes: its parameter count, what each of its inputs
// reads while unlinked, and whether it has a reset of its own.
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
  for (int type = 512; type <= 543; ++type) processing += deviceUnit(type).process != nullptr;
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
