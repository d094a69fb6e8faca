// The pass: the mix's float sums, and the same output when the pool's threads do not get the
// processors they ask for.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/render/worker_pool.h"
#include "support/engine_setup.h"

namespace fg {
namespace {

using test::kFlushDenormals;
using test::ScopedCsr;
using test::ScopedRounding;

float fromBits(uint32_t b) {
  return std::bit_cast<float>(b);
}

TEST(MixSum, FloatAdditionIsTheSumInDoubleStoredAsFloat) {
  // Random floats of every exponent and sign (subnormals included), pairs whose exponents
  // differ by 0 to 60, and sums that fall on a tie between two floats.
  std::mt19937 random(2026);
  std::vector<std::pair<float, float>> pairs;
  auto finite = [&] {
    for (;;) {
      const float f = fromBits(uint32_t(random()));
      if (std::isfinite(f)) return f;
    }
  };
  for (int i = 0; i < 1000000; ++i) pairs.push_back({finite(), finite()});
  for (int i = 0; i < 1000000; ++i) {
    const float a = finite();
    const int shift = int(random() % 61);
    const float b = std::ldexp(a, -shift) * (random() % 2 ? 1.0f : -1.0f);
    pairs.push_back({a, b});
    pairs.push_back({a, std::nextafter(b, 0.0f)});
  }
  for (int i = 0; i < 200000; ++i) {
    const float a =
        std::ldexp(1.0f + float(random() % (1 << 23)) * 0x1p-23f, int(random() % 40) - 20);
    const float half = std::ldexp(1.0f, std::ilogb(a) - 24);  // half an ulp of a
    pairs.push_back({a, half});
    pairs.push_back({a, -half});
    pairs.push_back({a, 3.0f * half});
  }
  for (int mode : {FE_TONEAREST, FE_TOWARDZERO}) {
    for (unsigned flush : {0u, kFlushDenormals}) {
      ScopedRounding rounding(mode);
      ScopedCsr csr(flush);
      long differ = 0;
      for (auto [a, b] : pairs) {
        volatile float x = a, y = b;
        const float viaDouble = float(double(x) + double(y));
        const float single = x + y;
        differ += std::bit_cast<uint32_t>(viaDouble) != std::bit_cast<uint32_t>(single);
      }
      EXPECT_EQ(differ, 0) << "mode " << mode << " flush " << flush;
    }
  }
}

std::vector<uint8_t> songImageBytes() {
  std::ifstream file(FG_SONG_IMAGE_FILE, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

std::vector<float> render(const std::vector<uint8_t>& bytes, int threads, int blocks) {
  test::ensureEngineReady();
  Engine engine;
  {
    ScopedRounding loading(FE_TOWARDZERO);
    EXPECT_TRUE(engine.load(bytes, LoadOptions{threads}).ok());
  }
  ScopedRounding playing(FE_TONEAREST);
  std::vector<float> out;
  for (int b = 0; b < blocks; ++b) {
    const float* block = engine.renderBlock();
    out.insert(out.end(), block, block + 300);
  }
  return out;
}

// Threads that keep every processor busy while they live.
class Hogs {
 public:
  explicit Hogs(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  ~Hogs() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(Pass, SameOutputWhenTheProcessorsAreBusy) {
  // The built-in song's first Blocks with every processor taken by other threads (twice over),
  // with the pool sized to the processors and with more workers than processors, against the
  // render thread alone.
  const std::vector<uint8_t> bytes = songImageBytes();
  ASSERT_FALSE(bytes.empty());
  constexpr int kBlocks = 1500;
  const std::vector<float> reference = render(bytes, 0, kBlocks);
  Hogs hogs(2 * usableProcessors());
  EXPECT_EQ(render(bytes, kAutomaticThreads, kBlocks), reference);
  EXPECT_EQ(render(bytes, 2 * usableProcessors(), kBlocks), reference);
}

}  // namespace
}  // namespace fg
