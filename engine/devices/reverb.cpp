#include "engine/devices/reverb.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/dsp/denormal_guard.h"
#include "engine/graph/evaluate.h"

namespace fg {
namespace reverb {
namespace {

double wetFactor(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k1Over16);
}
constexpr ParamMeaning kWetGain{
    .quantity = Quantity::gain, .measure = wetFactor, .tolerance = kDecibelTolerance};

constexpr ParamDescriptor kParams[] = {
    {"wetLevel", 0, 16, scale::k1Over16, kModulatable, &kWetGain},
    {"roomSize", 0, 255, scale::k1Over64, kModulatable},
    {"combFeedback", 0, 63, scale::k1Over63, kModulatable},
    {"allpassFeedback", 0, 63, scale::k1Over63, kModulatable},
    {"brightness", 0, 63, scale::k1Over63, kModulatable},
    {"mix", 0, 62, scale::k1Over62, kModulatable},
};

constexpr DeviceInput kInputs[] = {
    {"signal", Unlinked::zero},
};

constexpr int kCombs = 8;
constexpr int kAllpasses = 4;

// Comb delays in seconds at room size 1.0: the single-precision values of 1116/44100 ..
// 1617/44100, the classic tunings at 44100 Hz.
constexpr float kCombFactor[kCombs] = {
    0.02530612237751484f, 0.026938775554299355f, 0.02895691618323326f, 0.03074829839169979f,
    0.03224489837884903f, 0.03380952402949333f,  0.03530612215399742f, 0.036666665226221085f};
// Allpass delays: single-precision 556/44100, 441/44100, 341/44100, 225/44100.
constexpr float kAllpassFactor[kAllpasses] = {0.012607709504663944f, 0.009999999776482582f,
                                              0.007732426282018423f, 0.005102040711790323f};

constexpr float kInputGain = 0.015f;  // 0.014999999664723873

// Largest buffers a line can have: five seconds for a comb, 8000 samples for an allpass.
constexpr int32_t kCombLimit = 220500;
constexpr int32_t kAllpassLimit = 8000;

// Positions and filter stores of combs 0..3 and 4..7 each form one 4-wide vector.
struct ReverbVoice {
  alignas(16) int32_t combPosition[kCombs];
  alignas(16) float filterStore[kCombs];
  int32_t allpassPosition[kAllpasses];
};

struct ReverbState {
  // One block for all voices: per voice kCombs lines of combCapacity floats, then kAllpasses
  // lines of allpassCapacity floats.
  float* buffers;
  int32_t combCapacity;
  int32_t allpassCapacity;
  ReverbVoice voices[kMaxVoices];

  size_t voiceStride() const {
    return size_t(kCombs) * size_t(combCapacity) + size_t(kAllpasses) * size_t(allpassCapacity);
  }
};

// The largest room size the device can be given: the stored value or either modulation end
// point (modulation interpolates between them).
double largestRoomSize(const Device& device) {
  const ParamDescriptor& d = kParams[kRoomSize];
  const ParamSlot& s = device.params[kRoomSize];
  double largest = device.param(kRoomSize);
  for (int32_t stored : {s.raw, s.rawAtZero, s.rawAtOne})
    largest = std::max(largest, (double(stored) + double(d.minimum)) * double(d.scale));
  return largest;
}

// Buffers sized for the lengths that the room sizes reachable by this device produce, instead
// of five seconds per comb (113 MB for 16 voices). Lengths beyond them are clamped.
void chooseCapacities(ReverbState& st, const Device& device) {
  const double size = std::ceil(std::max(largestRoomSize(device), 0.0) * 44100.0) + 1.0;
  const double comb = std::ceil(double(kCombFactor[kCombs - 1]) * size) + 1.0;
  const double allpass = std::ceil(size * double(kAllpassFactor[0])) + 1.0;
  st.combCapacity = int32_t(std::min(comb, double(kCombLimit)));
  st.allpassCapacity = int32_t(std::min(allpass, double(kAllpassLimit)));
}

inline __m128i lengthsOf(const int32_t* l) {
  return _mm_setr_epi32(l[0], l[1], l[2], l[3]);
}

}  // namespace
}  // namespace reverb

ReverbLengths reverbLengths(float roomSize, int32_t maxComb, int32_t maxAllpass) {
  using namespace reverb;
  // lrint follows the thread's rounding mode, as the conversions must.
  const float size = float(std::lrint(double(roomSize) * 44100.0));
  ReverbLengths l;
  for (int k = 0; k < kCombs; ++k)
    l.comb[k] =
        int32_t(std::clamp(std::lrint(double(kCombFactor[k]) * double(size)), 0L, long(maxComb)));
  for (int j = 0; j < kAllpasses; ++j)
    l.allpass[j] = int32_t(
        std::clamp(std::lrint(double(size) * double(kAllpassFactor[j])), 0L, long(maxAllpass)));
  return l;
}

namespace reverb {
namespace {

void reset(Device& device) {
  ReverbState& st = deviceState<ReverbState>(device);
  // A keep-state reset keeps the buffers and their sizes: clear them in place.
  if (st.buffers) {
    std::memset(st.buffers, 0, st.voiceStride() * kMaxVoices * sizeof(float));
  } else {
    chooseCapacities(st, device);
    // Every voice index a Block can render gets its own state, not only the note columns.
    st.buffers = device.buffers.allocate<float>(st.voiceStride() * kMaxVoices);
  }
  for (ReverbVoice& v : st.voices) v = ReverbVoice{};
}

void process(Device& device) noexcept {
  const float* x = pullInput(device, kSignalIn);
  ReverbState& st = deviceState<ReverbState>(device);
  const int v = device.context->voiceIndex;
  ReverbVoice& voice = st.voices[v];

  // A comb runs through positions 0..length, an allpass through 0..length - 1.
  const ReverbLengths len =
      reverbLengths(device.param(kRoomSize), st.combCapacity - 1, st.allpassCapacity - 1);
  float* const base = st.buffers + size_t(v) * st.voiceStride();
  float* comb[kCombs];
  for (int k = 0; k < kCombs; ++k) comb[k] = base + size_t(k) * size_t(st.combCapacity);
  float* allpass[kAllpasses];
  for (int j = 0; j < kAllpasses; ++j)
    allpass[j] =
        base + size_t(kCombs) * size_t(st.combCapacity) + size_t(j) * size_t(st.allpassCapacity);

  const double wetLevel = device.param(kWetLevel);
  const float feedback = device.param(kCombFeedback);
  const double coefficient = device.param(kAllpassFeedback);
  const float brightness = device.param(kBrightness);
  const float damping = 1.0f - brightness;
  const double mix = device.param(kMix);
  const double wetGain = float(std::min(2.0 * mix, 1.0));
  const double dryGain = float(1.0 - std::max(2.0 * (mix - 0.5), 0.0));

  const __m128 vb = _mm_set1_ps(brightness);
  const __m128 vDamping = _mm_set1_ps(damping);
  const __m128 vg = _mm_set1_ps(feedback);
  const __m128i one = _mm_set1_epi32(1);
  const __m128i lenA = lengthsOf(len.comb);
  const __m128i lenB = lengthsOf(len.comb + 4);
  __m128i posA = _mm_load_si128(reinterpret_cast<const __m128i*>(voice.combPosition));
  __m128i posB = _mm_load_si128(reinterpret_cast<const __m128i*>(voice.combPosition + 4));
  __m128 storeA = _mm_load_ps(voice.filterStore);
  __m128 storeB = _mm_load_ps(voice.filterStore + 4);
  int32_t ap[kAllpasses];
  for (int j = 0; j < kAllpasses; ++j) ap[j] = voice.allpassPosition[j];

  float* out = device.target;
  alignas(16) int32_t p[kCombs];
  alignas(16) float w[kCombs];
  for (int i = 0; i < kBlockFrames; ++i) {
    const float dry = x[i];
    const float in = dry * kInputGain;

    // Comb bank, single precision: read, low-pass, write back, each comb at its own position.
    _mm_store_si128(reinterpret_cast<__m128i*>(p), posA);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 4), posB);
    const __m128 outA = _mm_setr_ps(comb[0][p[0]], comb[1][p[1]], comb[2][p[2]], comb[3][p[3]]);
    const __m128 outB = _mm_setr_ps(comb[4][p[4]], comb[5][p[5]], comb[6][p[6]], comb[7][p[7]]);
    storeA = _mm_add_ps(_mm_mul_ps(outA, vb), _mm_mul_ps(storeA, vDamping));
    storeB = _mm_add_ps(_mm_mul_ps(outB, vb), _mm_mul_ps(storeB, vDamping));
    const __m128 vin = _mm_set1_ps(in);
    _mm_store_ps(w, _mm_add_ps(vin, _mm_mul_ps(storeA, vg)));
    _mm_store_ps(w + 4, _mm_add_ps(vin, _mm_mul_ps(storeB, vg)));
    for (int k = 0; k < kCombs; ++k) comb[k][p[k]] = w[k];
    // position + 1 while length > position, else 0: the compare mask is all ones or zero.
    posA = _mm_and_si128(_mm_add_epi32(posA, one), _mm_cmpgt_epi32(lenA, posA));
    posB = _mm_and_si128(_mm_add_epi32(posB, one), _mm_cmpgt_epi32(lenB, posB));

    // ((o0 + o4) + (o1 + o5)) + ((o2 + o6) + (o3 + o7)), in single precision.
    const __m128 pairs = _mm_add_ps(outA, outB);
    const __m128 halves = _mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    const float s = _mm_cvtss_f32(_mm_add_ss(halves, _mm_movehl_ps(halves, halves)));

    // Allpass chain in double precision, single-precision buffers.
    double a = s;
    for (int j = 0; j < kAllpasses; ++j) {
      float* buf = allpass[j];
      const double o = buf[ap[j]];
      const double y = o - a;
      buf[ap[j]] = float(a + o * coefficient);
      if (++ap[j] >= len.allpass[j]) ap[j] = 0;
      a = y;
    }
    const double r = denormalGuard(a);
    out[i] = float(r * wetLevel * wetGain + double(dry) * dryGain);
  }

  _mm_store_si128(reinterpret_cast<__m128i*>(voice.combPosition), posA);
  _mm_store_si128(reinterpret_cast<__m128i*>(voice.combPosition + 4), posB);
  _mm_store_ps(voice.filterStore, storeA);
  _mm_store_ps(voice.filterStore + 4, storeB);
  for (int j = 0; j < kAllpasses; ++j) voice.allpassPosition[j] = ap[j];
}

constexpr uint16_t kStatePointers[] = {offsetof(ReverbState, buffers)};

static_assert(paramsNamed(kParams, {{kWetLevel, "wetLevel"},
                                    {kRoomSize, "roomSize"},
                                    {kCombFeedback, "combFeedback"},
                                    {kAllpassFeedback, "allpassFeedback"},
                                    {kBrightness, "brightness"},
                                    {kMix, "mix"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kSignalIn, "signal"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 515,
    .name = "reverb",
    .summary = "A room: eight damped combs and four allpasses per voice.",
    .params = kParams,
    .inputs = kInputs,
    .process = process,
    .reset = reset,
    .keepsState = true,
    .statePointers = kStatePointers};

}  // namespace reverb

int32_t reverbCombCapacity(const Device& device) {
  return deviceState<reverb::ReverbState>(device).combCapacity;
}

}  // namespace fg
