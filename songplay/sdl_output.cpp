#include "songplay/sdl_output.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cfenv>

namespace fg::songplay {
namespace {

// Frames the device asks for per callback (23 ms): small beside the quarter-second loop, so
// the cursor moves in fine steps.
constexpr Uint16 kCallbackFrames = 1024;
// The events carry the news of a removed device.
constexpr Uint32 kSubsystems = SDL_INIT_AUDIO | SDL_INIT_EVENTS;

class SdlOutput final : public LoopingOutput {
 public:
  SdlOutput() = default;
  SdlOutput(const SdlOutput&) = delete;
  SdlOutput& operator=(const SdlOutput&) = delete;

  ~SdlOutput() override {
    // SDL hands the last buffer it took from the loop to the device and waits for it to
    // drain before the close returns.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(kSubsystems);
  }

  bool open(std::string& error) {
    // SDL and the sound server's client library start their threads here, and a thread
    // inherits its creator's rounding: theirs round to nearest like every thread of the
    // player, not toward zero like the loading main thread.
    const int rounding = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const bool opened = openDevice(error);
    std::fesetround(rounding);
    return opened;
  }

  int playCursor() override {
    SDL_LockAudioDevice(device_);
    const int cursor = loop_.cursor();
    SDL_UnlockAudioDevice(device_);
    return cursor;
  }

  bool write(int offset, std::span<const uint8_t> bytes) override {
    SDL_LockAudioDevice(device_);
    const bool written = loop_.write(offset, bytes);
    SDL_UnlockAudioDevice(device_);
    return written;
  }

  // SDL disables a device it has lost (its backend reports the device removed or the server
  // gone; the disk driver a failed write) and posts an event for it. Either is enough.
  bool lost(std::string& reason) override {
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
  bool openDevice(std::string& error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "songplay");
    if (SDL_InitSubSystem(kSubsystems) != 0) {
      error = SDL_GetError();
      return false;
    }
    initialised_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = kSampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = kCallbackFrames;
    wanted.callback = &SdlOutput::callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts for the device if it must, and the callback always
    // sees the loop's own format.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) {
      error = SDL_GetError();
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  // Runs on SDL's audio thread with the device lock held, so it is ordered against every
  // write and cursor read of the streaming thread.
  static void SDLCALL callback(void* self, Uint8* stream, int len) {
    static_cast<SdlOutput*>(self)->loop_.read(stream, len);
  }

  bool initialised_ = false;
  SDL_AudioDeviceID device_ = 0;
  LoopBuffer loop_;  // guarded by the device lock
};

}  // namespace

std::unique_ptr<LoopingOutput> openSdlOutput(std::string& error) {
  auto output = std::make_unique<SdlOutput>();
  if (!output->open(error)) return nullptr;
  return output;
}

}  // namespace fg::songplay
