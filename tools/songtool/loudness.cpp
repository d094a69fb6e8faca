#include "tools/songtool/loudness.h"

#include <ebur128.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "engine/dsp/nearest_rounding.h"
#include "engine/model/block.h"

namespace songtool {
namespace {

constexpr size_t kChunkFloats = 2 * fg::kFramesPerSecond;  // a second of stereo frames
constexpr size_t kQueued = 8;                              // seconds waiting for the meter

}  // namespace

// The meter's arithmetic (its filter design at init, the gating, the logarithms) and the printing
// of its figures are meant for round to nearest; the main thread of a songtool command runs in
// round toward zero. Hence the NearestRounding scopes below.
using fg::NearestRounding;

struct LoudnessMeter::State {
  ebur128_state* meter = nullptr;
  ~State() {
    if (meter) ebur128_destroy(&meter);
  }
};

LoudnessMeter::LoudnessMeter() : state_(std::make_unique<State>()) {
  const NearestRounding nearest;
  state_->meter = ebur128_init(2, fg::kFramesPerSecond,
                               EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
  pending_.reserve(kChunkFloats + fg::kStereoBlock);
  if (!state_->meter) return;
  try {
    thread_ = std::thread([this] { measure(); });
  } catch (const std::system_error&) {
    // No thread to be had (a process at its limits): send() measures on the caller's thread.
  }
}

LoudnessMeter::~LoudnessMeter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LoudnessMeter::add(const float* block) {
  if (!state_->meter) return;
  for (int i = 0; i < fg::kStereoBlock; ++i) {
    const float v = std::isfinite(block[i]) ? block[i] : 0.0f;
    peak_ = std::fmax(peak_, std::fabs(double(v)));
    pending_.push_back(v);
  }
  if (pending_.size() >= kChunkFloats) send();
}

void LoudnessMeter::send() {
  if (!thread_.joinable()) {
    const NearestRounding nearest;
    ebur128_add_frames_float(state_->meter, pending_.data(), pending_.size() / 2);
    pending_.clear();
    return;
  }
  std::vector<float> chunk;
  chunk.reserve(kChunkFloats + fg::kStereoBlock);
  chunk.swap(pending_);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kQueued; });
    queue_.push_back(std::move(chunk));
  }
  changed_.notify_all();
}

void LoudnessMeter::measure() {
  // A thread of the program's own: round to nearest first, as the meter's filters expect.
  std::fesetround(FE_TONEAREST);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, and everything taken in
    std::vector<float> chunk = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    changed_.notify_all();
    ebur128_add_frames_float(state_->meter, chunk.data(), chunk.size() / 2);
    lock.lock();
    if (queue_.empty()) changed_.notify_all();  // figures() may be waiting for this
  }
}

LoudnessFigures LoudnessMeter::figures() {
  LoudnessFigures f;
  ebur128_state* meter = state_->meter;
  if (!meter) return f;
  if (!pending_.empty()) send();
  // Closing the thread is the one way to know the last chunk is taken in.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  const NearestRounding nearest;
  double truePeak = 0;
  for (unsigned channel = 0; channel < 2; ++channel) {
    double p = 0;
    if (ebur128_true_peak(meter, channel, &p) == EBUR128_SUCCESS) truePeak = std::fmax(truePeak, p);
  }
  double integrated = -HUGE_VAL, range = 0;
  if (ebur128_loudness_global(meter, &integrated) != EBUR128_SUCCESS) integrated = -HUGE_VAL;
  if (ebur128_loudness_range(meter, &range) != EBUR128_SUCCESS) range = 0;
  f.measured = true;
  f.peakDbfs = 20.0 * std::log10(peak_);
  f.truePeakDbtp = 20.0 * std::log10(truePeak);
  f.integratedLufs = integrated;
  f.rangeLu = range;
  return f;
}

namespace {

std::string figure(double v, const char* unit) {
  char s[48];
  if (std::isfinite(v))
    std::snprintf(s, sizeof s, "%+.1f %s", v, unit);
  else
    std::snprintf(s, sizeof s, "-inf %s", unit);
  return s;
}

}  // namespace

std::string loudnessText(const LoudnessFigures& f) {
  if (!f.measured) return "loudness not measured (out of memory)";
  // printf rounds its decimals in the thread's mode: 2.29 would read 2.2 in round toward zero.
  const NearestRounding nearest;
  char range[32];
  std::snprintf(range, sizeof range, "%.1f LU", f.rangeLu);
  return "float peak " + figure(f.peakDbfs, "dBFS") + ", true peak " +
         figure(f.truePeakDbtp, "dBTP") + ", integrated " + figure(f.integratedLufs, "LUFS") +
         ", range " + range;
}

}  // namespace songtool
