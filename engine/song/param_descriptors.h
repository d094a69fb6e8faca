#pragma once
// The parameter layout of every DeviceType: how many parameters it has, their stored range,
// scale and whether a controller can drive them. The layout also fixes how many bytes each
// parameter takes in a patch record.

#include <cstdint>
#include <span>

namespace fg {

constexpr int kFirstDeviceType = 512;
constexpr int kLastDeviceType = 767;
constexpr int kMaxParams = 64;

struct ParamDescriptor {
  float scale;          // value = (stored + minimum) * scale; 0 ends a list
  int32_t minimum;      // smallest value before scaling
  int32_t maximum;      // largest value before scaling
  uint8_t modulatable;  // non-zero: carries a controller binding in the stream
  const char* name;     // the parameter's name, as people write it in song sources
};

// The descriptor list of a DeviceType (512..767), without the terminating entry. Types without
// parameters, and types outside the range, give an empty list.
std::span<const ParamDescriptor> descriptors(int deviceType);

// Bits needed to store the parameter: 32 when maximum - minimum overflows int32, 1 when it is
// 0, else the binary length of the difference.
int storedWidthBits(const ParamDescriptor& descriptor);

// Whole bytes the SongReader takes for a field of the given bit width.
constexpr int fieldBytes(int bits) {
  return bits == 0 ? 0 : ((bits - 1) >> 3) + 1;
}

inline int storedWidthBytes(const ParamDescriptor& d) {
  return fieldBytes(storedWidthBits(d));
}

// A short name for a DeviceType, for tools and song sources ("oscillator", "filter", ...);
// types without processing are named "silent520" and so on, unknown ones "type600".
const char* deviceTypeName(int deviceType);

// The DeviceType for a name given by deviceTypeName, or -1.
int deviceTypeFromName(const char* name);

}  // namespace fg
