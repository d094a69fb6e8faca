#pragma once
// Oscillator (DeviceType 513): sine, triangle and band-limited sawtooth and pulse.

#include "engine/graph/device_unit.h"

namespace fg::oscillator {

enum Param : int { kWaveform, kPhaseOffset, kRetrigger, kHarmonicLimit };
enum Input : int { kFrequencyIn, kPulseWidthIn };

enum Waveform : int { kSine = 0, kTriangle = 1, kSawtooth = 2, kPulse = 3 };

extern const DeviceUnit kUnit;

}  // namespace fg::oscillator

namespace fg {

constexpr int kSawTableCount = 64;      // tables with 1..64 harmonics
constexpr int kSawTableLength = 44100;  // entries per table, one cycle

// Builds the 64 shared band-limited sawtooth tables in round toward zero (the mode they were
// authored in, whatever the caller's); once, at start-up, before any song loads. Every
// oscillator reads them without a guard. The work is shared by `threads` threads, the caller
// among them (0: as many as the process has processors, up to 16); the tables are the same
// with any count.
void buildSawTables(int threads = 0);

// Table n (1..64) of the shared sawtooth tables.
const float* sawTable(int n);

// The sawtooth with n harmonics (0..64; 0: unlimited) at angle x in radians. Rises from 0 at angle
// 0 to +1 just below pi, jumps to -1 and rises back to 0 at 2 pi. The result of n >= 1 is a table
// entry; an index from a negative angle is wrapped into the table.
double bandLimitedSaw(int n, float x);

// The pulse with n harmonics (0: unlimited) at angle x: +1 over the fraction (1 + width) / 2 of
// the cycle starting at angle 0, -1 over the rest. Built from two sawtooths for n >= 1.
double bandLimitedPulse(float x, float width, int n);

// Wraps a phase in cycles into 0..1; a negative whole number gives 1.0.
double wrapPhase(double x);

}  // namespace fg
