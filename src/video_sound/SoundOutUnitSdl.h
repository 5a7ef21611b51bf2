// SoundOutUnitSdl: the SDL2 audio device behind SoundOutput.
//
// Only SDL's audio subsystem is used. The device is opened with a callback at the first format of
// soundFormatOrder() that SDL accepts; SDL converts to whatever the hardware wants, so the format
// is exactly the one asked for. The callback runs on SDL's audio thread, holds the device lock
// (SDL_LockAudioDevice) and plays from the output's ring. Without an audio device the open fails,
// the reason goes to the back-end log, and the program runs silent.
#pragma once

#include "video_sound/SoundOutUnit.h"

#include <cstdint>

namespace quillon {

inline constexpr std::string_view kSdlAudioInitFailed = "Could not initialise SDL audio: ";
inline constexpr std::string_view kSdlAudioNoFormat = "No sound format could be opened; sound is off.";

class SdlSoundDevice final : public AudioDevice {
  public:
    struct Options {
        // "/SOUND8": only 8-bit formats are tried.
        bool eightBitOnly = false;
        // "/SOUNDEXCLUSIVE": SDL always shares the output device, so this has no effect.
        bool exclusive = false;
    };

    SdlSoundDevice() = default;
    ~SdlSoundDevice();
    SdlSoundDevice(const SdlSoundDevice&) = delete;
    SdlSoundDevice& operator=(const SdlSoundDevice&) = delete;

    // Opens the default output, attaches output to it and starts the device. false when there is
    // no audio; every failure is written to log. UI thread, while the emulation thread is parked.
    bool open(SoundOutput& output, const Options& options, BackendLog& log = backendLog());
    // Detaches the output and closes the device.
    void close();
    bool isOpen() const { return m_device != 0; }
    SoundFormat format() const { return m_format; }

    void lock() override;
    void unlock() override;

  private:
    std::uint32_t m_device = 0;
    SoundOutput* m_output = nullptr;
    SoundFormat m_format;
};

} // namespace quillon
