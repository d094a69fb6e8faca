#pragma once
// The device library: every DeviceType's record, looked up by number or name. The list in
// device_list.cpp is the one place a DeviceType is registered.

#include <span>

#include "engine/graph/device_unit.h"

namespace fg {

// The record of a DeviceType. Numbers 512..767 without a device of their own (and numbers
// outside that range) get an empty record named "type600" and so on: no parameters, no inputs,
// no processing.
const DeviceUnit& deviceUnit(int deviceType);

// Every registered record, in DeviceType order.
std::span<const DeviceUnit* const> deviceUnits();

// The parameter list of a DeviceType (a ParamLayout for the image reader).
std::span<const ParamDescriptor> descriptors(int deviceType);

// A DeviceType's name for tools and song sources ("oscillator", "filter", "silent520",
// "type600"); "unknown" outside 512..767.
const char* deviceTypeName(int deviceType);

// The DeviceType for a name given by deviceTypeName, or -1.
int deviceTypeFromName(const char* name);

// Start-up work of the device library that must run once, on the main thread, before any song
// is loaded (the oscillator's shared tables).
void prepareDeviceLibrary();

}  // namespace fg
