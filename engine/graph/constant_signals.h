#pragma once
// The shared read-only signals: unlinked inputs read them, and a voice's gate is one of them.

namespace fg {

constexpr int kConstantSignalLength = 480000;

// ones: 0.0 then 1.0 ...; zeros: 1.0 then 0.0 ... Filled once by fillConstantSignals.
alignas(16) inline float onesArray[kConstantSignalLength];
alignas(16) inline float zerosArray[kConstantSignalLength];

inline const float* const ZeroSignal = zerosArray + 1;  // 0.0 ...
inline const float* const OneSignal = onesArray + 1;    // 1.0 ...
inline const float* const RetriggerGate = onesArray;    // 0.0, then 1.0 ...: fall then rise
inline const float* const PulseGate = zerosArray;       // 1.0, then 0.0 ...: a one-sample pulse

void fillConstantSignals();

}  // namespace fg
