/*
 * Fills two shared arrays whose odd first sample lets each serve as two signals.
 */
#include "engine/graph/constant_signals.h"

namespace fg {

void fillConstantSignals() {
  for (int i = 0; i < kConstantSignalLength; ++i) {
    onesArray[i] = 1.0f;
    zerosArray[i] = 0.0f;
  }
  zerosArray[0] = 1.0f;
  onesArray[0] = 0.0f;
}

}  // namespace fg
