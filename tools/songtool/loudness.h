#pragma once
// The figures a musician reads off a render: the float peak, the true peak, the integrated
// loudness and the loudness range, measured by libebur128 (EBU R 128) over the Blocks as
// rendered, before any conversion to 16 bits.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace songtool {

struct LoudnessFigures {
  bool measured = false;    // false when the meter could not be made (out of memory)
  double peakDbfs = 0;      // the largest |sample| in dB of full scale (1.0)
  double truePeakDbtp = 0;  // the peak between the samples too (libebur128 oversamples)
  double integratedLufs = 0;
  double rangeLu = 0;
};

// Measures on a thread of its own, a second of sound at a time, so that the render thread
// never waits for the meter (metering on it after every Block makes a render 1.7 times as
// long: the workers fall asleep between the passes). add() and figures() are for one thread,
// the one that renders.
class LoudnessMeter {
 public:
  LoudnessMeter();  // stereo, 44100 Hz
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // One Block of 300 floats, interleaved left, right. A NaN or infinite sample counts as 0
  // (the check of the render reports those on their own).
  void add(const float* block);
  // Waits for the meter to take in everything added; the figures of all of it.
  LoudnessFigures figures();

 private:
  void send();
  void measure();

  struct State;  // libebur128's, kept out of the header
  std::unique_ptr<State> state_;
  double peak_ = 0;
  std::vector<float> pending_;  // the second being filled
  // Shared with the meter's thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> queue_;  // at most kQueued seconds
  bool closing_ = false;
  std::thread thread_;
};

// "float peak -1.2 dBFS, true peak -0.9 dBTP, integrated -14.3 LUFS, range 6.2 LU"; silence
// and renders too short to gate read -inf.
std::string loudnessText(const LoudnessFigures& f);

}  // namespace songtool
