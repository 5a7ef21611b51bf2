// SoundOutUnitSdl: opening SDL's audio device and feeding it from the ring.
#include "video_sound/SoundOutUnitSdl.h"

#include <SDL.h>

#include <cassert>
#include <span>
#include <string>

namespace quillon {

namespace {

void playCallback(void* userdata, Uint8* stream, int len) {
    static_cast<SoundOutput*>(userdata)->render(std::span<std::uint8_t>(stream, std::size_t(len)));
}

// About 12 ms per callback at every rate: the largest power of two not above rate / 64.
Uint16 callbackSamples(int rate) {
    Uint16 samples = 1;
    while (samples * 2 <= rate / 64)
        samples = Uint16(samples * 2);
    return samples;
}

} // namespace

SdlSoundDevice::~SdlSoundDevice() {
    close();
}

bool SdlSoundDevice::open(SoundOutput& output, const Options& options, BackendLog& log) {
    assert(!isOpen() && !output.hasDevice());
    // SDL's own SIGINT/SIGTERM handlers would swallow the signals the program closes on.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log.write(std::string(kSdlAudioInitFailed) + SDL_GetError());
        return false;
    }
    const auto opened = openFirstFormat(
        options.eightBitOnly,
        [&](SoundFormat format, std::string* error) {
            SDL_AudioSpec want{};
            want.freq = format.rate;
            want.format = format.bits == 16 ? AUDIO_S16SYS : AUDIO_U8;
            want.channels = 2;
            want.samples = callbackSamples(format.rate);
            want.callback = playCallback;
            want.userdata = &output;
            SDL_AudioSpec have{};
            // No changes allowed: SDL converts, so the ring's format is the one asked for.
            const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (id == 0) {
                *error = SDL_GetError();
                return false;
            }
            m_device = id;
            return true;
        },
        log);
    if (!opened) {
        log.write(kSdlAudioNoFormat);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    m_format = *opened;
    m_output = &output;
    output.attach(*this, m_format);
    // The device runs from now on; the ring plays silence until three frames are written.
    SDL_PauseAudioDevice(m_device, 0);
    return true;
}

void SdlSoundDevice::close() {
    if (!isOpen())
        return;
    SDL_PauseAudioDevice(m_device, 1);
    m_output->detach();
    SDL_CloseAudioDevice(m_device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_device = 0;
    m_output = nullptr;
}

void SdlSoundDevice::lock() {
    SDL_LockAudioDevice(m_device);
}

void SdlSoundDevice::unlock() {
    SDL_UnlockAudioDevice(m_device);
}

} // namespace quillon
