#include "player/sdl_output.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <atomic>
#include <cfenv>

namespace fg::player {
namespace {

// The events carry the news of a removed device.
constexpr Uint32 kSubsystems = SDL_INIT_AUDIO | SDL_INIT_EVENTS;

// One SDL output device of 16-bit stereo at 44100 Hz whose callback is `callback`.
class SdlDevice {
 public:
  SdlDevice() = default;
  SdlDevice(const SdlDevice&) = delete;
  SdlDevice& operator=(const SdlDevice&) = delete;

  ~SdlDevice() {
    // SDL hands the last buffer it took to the device and waits for it to drain before the
    // close returns.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(kSubsystems);
  }

  bool open(SDL_AudioCallback callback, void* userdata, const char* appName, bool start,
            std::string& error) {
    // SDL and the sound server's client library start their threads here, and a thread
    // inherits its creator's rounding: theirs round to nearest like every thread of the
    // player, not toward zero like the loading main thread.
    const int rounding = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const bool opened = openDevice(callback, userdata, appName, start, error);
    std::fesetround(rounding);
    return opened;
  }

  SDL_AudioDeviceID id() const { return device_; }

  // SDL disables a device it has lost (its backend reports the device removed or the server
  // gone; the disk driver a failed write) and posts an event for it. Either is enough.
  bool lost(std::string& reason) {
    if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
      reason = "the audio device stopped playing";
      return true;
    }
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_AUDIODEVICEREMOVED, SDL_AUDIODEVICEREMOVED) >
           0) {
      if (!event.adevice.iscapture && event.adevice.which == device_) {
        reason = "the audio device was removed";
        return true;
      }
    }
    return false;
  }

 private:
  bool openDevice(SDL_AudioCallback callback, void* userdata, const char* appName, bool start,
                  std::string& error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, appName);
    if (SDL_InitSubSystem(kSubsystems) != 0) {
      error = SDL_GetError();
      return false;
    }
    initialised_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = kSampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    // 23 ms a callback: small beside the quarter-second loop, so its cursor moves in fine
    // steps, and little latency for a pulled stream.
    wanted.samples = Uint16(kPullFrames);
    wanted.callback = callback;
    wanted.userdata = userdata;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts for the device if it must, and the callback always
    // sees the format asked for.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) {
      error = SDL_GetError();
      return false;
    }
    if (start) SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  bool initialised_ = false;
  SDL_AudioDeviceID device_ = 0;
};

class SdlOutput final : public LoopingOutput {
 public:
  bool open(std::string& error) {
    return device_.open(&SdlOutput::callback, this, "songplay", true, error);
  }

  int playCursor() override {
    SDL_LockAudioDevice(device_.id());
    const int cursor = loop_.cursor();
    SDL_UnlockAudioDevice(device_.id());
    return cursor;
  }

  bool write(int offset, std::span<const uint8_t> bytes) override {
    SDL_LockAudioDevice(device_.id());
    const bool written = loop_.write(offset, bytes);
    SDL_UnlockAudioDevice(device_.id());
    return written;
  }

  bool lost(std::string& reason) override { return device_.lost(reason); }

 private:
  // Runs on SDL's audio thread with the device lock held, so it is ordered against every
  // write and cursor read of the streaming thread.
  static void SDLCALL callback(void* self, Uint8* stream, int len) {
    static_cast<SdlOutput*>(self)->loop_.read(stream, len);
  }

  LoopBuffer loop_;  // guarded by the device lock; declared first, so it outlives the device
  SdlDevice device_;
};

class SdlStream final : public PulledStream {
 public:
  explicit SdlStream(PullSource& source) : source_(source) {}

  bool open(const char* appName, std::string& error) {
    return device_.open(&SdlStream::callback, this, appName, false, error);
  }

  void start() override { SDL_PauseAudioDevice(device_.id(), 0); }
  bool lost(std::string& reason) override { return device_.lost(reason); }

  void drain() override {
    // Each pull after the last sound pushes it one pull further through the sound server's
    // buffer (one pull long, as SDL asks for it) and the device's; SDL itself waits two pulls
    // before it closes. Six more pulls (139 ms) see the last frame out of every stage; the
    // deadline covers a device that stops pulling.
    constexpr uint64_t kDrainPulls = 6;
    const uint64_t until = pulls_.load(std::memory_order_acquire) + kDrainPulls;
    const Uint64 deadline = SDL_GetTicks64() + 1000;
    while (pulls_.load(std::memory_order_acquire) < until && SDL_GetTicks64() < deadline &&
           SDL_GetAudioDeviceStatus(device_.id()) == SDL_AUDIO_PLAYING)
      SDL_Delay(5);
  }

 private:
  static void SDLCALL callback(void* self, Uint8* stream, int len) {
    auto* me = static_cast<SdlStream*>(self);
    me->source_.pull(stream, len);
    me->pulls_.fetch_add(1, std::memory_order_release);
  }

  PullSource& source_;
  std::atomic<uint64_t> pulls_{0};
  SdlDevice device_;
};

}  // namespace

std::unique_ptr<LoopingOutput> openSdlOutput(std::string& error) {
  auto output = std::make_unique<SdlOutput>();
  if (!output->open(error)) return nullptr;
  return output;
}

std::unique_ptr<PulledStream> openSdlStream(PullSource& source, const char* appName,
                                            std::string& error) {
  auto stream = std::make_unique<SdlStream>(source);
  if (!stream->open(appName, error)) return nullptr;
  return stream;
}

}  // namespace fg::player
