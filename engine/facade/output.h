#pragma once
// The conversion every front end applies to a rendered sample.

#include <cmath>
#include <cstdint>

namespace fg {

constexpr int kSongBlockCountDefault = 59976;

// A sample scaled by 32767 and rounded to the nearest integer (ties to even: the rendering
// threads round to nearest), clamped to -32767..32767. The clamp comes before the conversion,
// so a huge or infinite sample keeps its sign; NaN gives 0.
inline int16_t toPcm16(float sample) {
  double v = double(sample) * 32767.0;
  if (!(v == v)) return 0;
  if (v > 32767.0) v = 32767.0;
  if (v < -32767.0) v = -32767.0;
  return int16_t(std::lrint(v));
}

}  // namespace fg
