// modulatePatch over a Patch's listed bindings sets exactly what modulate on every device does.

#include <gtest/gtest.h>

#include <vector>

#include "engine/graph/evaluate.h"
#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;

// A Patch with velocity-bound, lane-bound, unbound and fixed parameters on several devices.
void build(DeviceHarness& h) {
  Device& mixer = h.add(540);
  DeviceHarness::bind(mixer, 0, kVelocityController, 10, 200);
  DeviceHarness::bind(mixer, 1, 3, 10, 11);
  DeviceHarness::bind(mixer, 3, kVelocityController, 255, 0);
  Device& arith = h.add(517);
  DeviceHarness::bind(arith, 1, 3, 0, 254);
  DeviceHarness::bind(arith, 2, kVelocityController, 7, 9);
  h.add(539);  // no parameters
  Device& filter = h.add(516);
  DeviceHarness::bind(filter, 1, 9, 100, 9000);
  filter.params[3].controller = kVelocityController;  // cutoffDepth is fixed: never modulated
  filter.params[3].rawAtOne = 5;
  Device& env = h.add(514);
  for (int i = 1; i <= 8; ++i) DeviceHarness::bind(env, i, i % 2 ? kVelocityController : 3, i, 90);
}

std::vector<float> values(const Patch& p) {
  std::vector<float> v;
  for (const auto& d : p.devices)
    for (const ParamSlot& s : d->params) v.push_back(s.value);
  return v;
}

TEST(Bindings, ModulatePatchSetsWhatModulateOnEveryDeviceSets) {
  DeviceHarness listed, scanned;
  build(listed);
  build(scanned);
  bindControllers(listed.patch());
  EXPECT_EQ(listed.patch().velocityBindings, 7);
  for (int controller : {kVelocityController, 3, 9, 12}) {
    for (float x : {0.0f, 1.0f, 0.37f, 0.007874016f}) {
      modulatePatch(listed.patch(), controller, x);
      for (auto& d : scanned.patch().devices) modulate(*d, controller, x);
      ASSERT_EQ(values(listed.patch()), values(scanned.patch())) << controller << " " << x;
    }
  }
}

}  // namespace
}  // namespace fg
