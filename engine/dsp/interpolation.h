#pragma once
// Interpolation between table or line samples, in double precision. Every operation is written
// out in the order the devices' arithmetic fixes, so a device that calls these gets the same bits
// as one that writes the formula in place.

namespace fg {

// The straight line from a at t = 0 to b at t = 1 (delay and chorus taps).
inline double linearInterpolate(double a, double b, double t) {
  return a + (b - a) * t;
}

// Catmull-Rom through y0 (t = 0) and y1 (t = 1), with the neighbours ym1 and y2 (the spectral
// pad's table and the sampler's recording).
inline double catmullRom(double ym1, double y0, double y1, double y2, double t) {
  return y0 + 0.5 * t *
                  ((y1 - ym1) +
                   t * ((2.0 * ym1 - 5.0 * y0 + 4.0 * y1 - y2) + t * (y2 + 3.0 * (y0 - y1) - ym1)));
}

}  // namespace fg
