// SoundOutUnit: the sound of each emulated frame and the ring it is played from.
//
// SoundGenerator turns beeper edges and AY writes into PCM samples, one frame (1/50 s of output)
// at a time. T-state position p of the 70112-T-state frame is sample position p x frame samples
// / 70112. The AY is rendered only when a register is written or the frame ends, up to the
// whole sample nearest that moment; while all three channels are at volume 0 it only moves on.
// The beeper's edges keep their fraction of a sample: each is a band-limited step
// (BandLimitedStep), so the square wave carries no aliases. At the frame end the two are mixed
// at their levels, passed through a DC filter (silence is 0 whatever the speaker bit or the AY's
// offset) and written out as 16-bit or 8-bit samples.
//
// SoundOutput is the device-independent half of the output: a ring of 16 frames (0.32 s) that the
// emulation thread writes one frame into at every frame end and that the audio device plays from
// its own thread through render(). Playback starts three frames behind the newest data; the pacing
// keeps at most 13 frames queued (queuedBeyondLatency), which leaves a margin of three frames
// between the write cursor and the play position.
//
//   44100 Hz 16-bit: frame 3528 bytes, ring 56448 bytes, 13 frames 45864 bytes.
//
// The back end (SoundOutUnitSdl) opens the device and calls attach(); its log of failures is
// "directX.log" in the user's data directory (BackendLog).
#pragma once

#include "video_sound/AYUnit.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

inline constexpr int kSoundFrameTStates = 70112;
inline constexpr int kDefaultCpuSpeedKHz = 3500;

// Stereo PCM: 16-bit signed (host byte order) or 8-bit unsigned.
struct SoundFormat {
    int bits = 16;
    int rate = 44100;

    int sampleFrameBytes() const { return bits / 4; }
    // One emulated frame (1/50 s), rounded down to whole sample frames: 11025 Hz gives 880 bytes
    // (16-bit) and 440 (8-bit), so every frame keeps the channels in place.
    int frameBytes() const {
        return rate * sampleFrameBytes() / 50 / sampleFrameBytes() * sampleFrameBytes();
    }
    bool operator==(const SoundFormat&) const = default;
};

// The formats an output device is asked for, in order: 16-bit at 44100, 22050 and 11025 Hz, then
// 8-bit at 8000, 11025, 22050 and 44100 Hz ("/SOUND8": only the 8-bit ones).
std::vector<SoundFormat> soundFormatOrder(bool eightBitOnly);

class SoundGenerator {
  public:
    // Peak-to-peak swings on the 16-bit scale: one AY channel at volume 15 on each side it feeds,
    // and the beeper. The beeper is 8 dB above a channel, as on the real machine, and the worst
    // case (A and C at 15 on one side, the beeper's full swing with its filter ripple) stays
    // below 30,000 after the DC filter, which never swings wider than its input.
    static constexpr int kAyChannelSwing = 6000;
    static constexpr int kBeeperSwing = 15000;
    // The DC filter's corner: the machine's output is coupled through a capacitor.
    static constexpr double kDcCornerHz = 15.0;

    SoundGenerator();
    SoundGenerator(const SoundGenerator&) = delete;
    SoundGenerator& operator=(const SoundGenerator&) = delete;

    // Chooses the sample form and rate: rebuilds the AY step tables, restarts its envelope with
    // shape 0, empties the frame. Not while the emulation thread records.
    void configure(SoundFormat format);
    const SoundFormat& format() const { return m_format; }
    int frameBytes() const { return m_frameBytes; }

    // At 7000 kHz the AY runs two samples per output sample, at 1750 kHz one per two, so that its
    // pitch follows emulated time; every other speed runs it one to one.
    void setCpuSpeedKHz(int kHz);
    int cpuSpeedKHz() const { return m_cpuSpeedKHz; }

    // Edges and AY writes are placed into the frame only while active; the levels and registers
    // follow them in any case. setActive(false) may come from any thread.
    bool active() const { return m_active.load(std::memory_order_acquire); }
    void setActive(bool on) { m_active.store(on, std::memory_order_release); }

    // Emulation thread. framePosition is the T-state within the frame (negative counts as 0).
    // The speaker bit of port 0xFE changed to speaker.
    void speakerEdge(int framePosition, bool speaker);
    // An AY data write: the frame is brought up to now with the old registers first.
    void ayWrite(int framePosition, int reg, std::uint8_t value);
    // A loaded snapshot's AY registers (R0-R15); R0-R13 are taken, the envelope restarts with R13.
    void reloadAy(std::span<const std::uint8_t, 16> registers);
    // Finishes the frame (when active) and returns its bytes.
    std::span<const std::uint8_t> endFrame();
    // The next frame starts; recording goes on or off. A frame that follows a finished one
    // carries on its beeper edges and its DC filter; any other starts afresh from silence.
    void startFrame(bool record);
    // Fills the frame with silence.
    void clear();

    // Bytes of the frame the AY has been rendered for so far.
    int writePosition() const { return m_filled * m_sampleFrameBytes; }
    bool speaker() const { return m_level != 0; }
    // The last finished frame.
    std::span<const std::uint8_t> frame() const {
        return {reinterpret_cast<const std::uint8_t*>(m_buffer.data()), std::size_t(m_frameBytes)};
    }
    AyChip& ay();

  private:
    enum class AySpeed { Normal, Double, Half };
    static constexpr int kChunk = 128;
    double samplePosition(int framePosition) const;
    void fillTo(int target);
    void renderAy(AyOutput* out, int count);
    void skipAy(int count);
    void flushSkip();
    void restart();
    void mixFrame();
    std::size_t mixInput();
    template <class Sample> void filterDc(Sample* out);

    SoundFormat m_format;
    int m_frameBytes = 0;
    int m_frameSamples = 0;
    int m_sampleFrameBytes = 4;
    // The finished frame: 16-bit samples, or the bytes of 8-bit ones.
    std::vector<std::int16_t> m_buffer;
    // The AY's output for each sample of the frame, rendered up to m_filled.
    std::vector<AyOutput> m_ayFrame;
    int m_filled = 0;
    // AY samples of a silent stretch not yet skipped.
    int m_pendingSkip = 0;

    // The beeper: plain steps at the sample where each band-limited edge is centred (which may
    // lie in the next frame), plus the ripple of every edge, which runs kTaps samples past the
    // frame into the start of the next.
    struct Step {
        int sample;
        float delta;
    };
    std::vector<Step> m_steps;
    std::vector<float> m_ripple;
    // Beeper value at the start of the frame, before its steps.
    float m_beeper = 0;
    // 0 or 0x80, as the speaker bit drives the beeper.
    int m_level = 0;
    // The frame was finished by endFrame(): the next one carries on from it.
    bool m_finished = false;

    // The frame in float, left and right interleaved, before the DC filter.
    std::vector<float> m_mix;
    // DC filter per side: y = x - previous x + pole x previous y.
    float m_dcPole = 0;
    std::array<float, 2> m_dcIn{};
    std::array<float, 2> m_dcOut{};
    bool m_dcPrimed = false;

    std::atomic<bool> m_active{false};
    int m_cpuSpeedKHz = kDefaultCpuSpeedKHz;
    AySpeed m_aySpeed = AySpeed::Normal;
    bool m_halfHeld = false;
    AyOutput m_held{0, 0};
    AyChip m_ay;
};

// What an output device offers the ring: exclusion from its playback thread, which calls
// SoundOutput::render with this lock held.
class AudioDevice {
  public:
    virtual void lock() = 0;
    virtual void unlock() = 0;

  protected:
    ~AudioDevice() = default;
};

class SoundOutput {
  public:
    static constexpr int kRingFrames = 16;
    static constexpr int kStartFrames = 3;
    static constexpr int kLatencyFrames = 13;

    SoundOutput() = default;
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // The ports and the pacing talk to this generator.
    SoundGenerator& generator() { return m_generator; }

    // A device opened at format: configures the generator, clears the ring and enables output.
    // Called while the emulation thread is parked or not yet started, like detach().
    void attach(AudioDevice& device, SoundFormat format);
    // Stops and forgets the device (it must no longer call render).
    void detach();
    bool hasDevice() const { return m_device != nullptr; }

    // Once per emulated frame on the emulation thread, while sound is on and the machine runs.
    // The active frame is finished and written into the ring; playback starts with the third
    // frame. The next frame records when mayRecord (not pausing, stopping or terminating).
    void frameEnd(bool mayRecord);
    // Stops playback and recording until the next frameEnd(true). Any thread.
    void stop();
    // Sound on or off; off also stops. Any thread.
    void setEnabled(bool on);
    bool enabled() const { return m_enabled.load(std::memory_order_acquire); }

    // Bytes queued beyond 13 frames: the pacing waits while this is above 200. -1 when there is no
    // device, sound is off, nothing records or nothing plays.
    int queuedBeyondLatency();

    // The device's playback thread, with the device lock held: the next out.size() bytes. Played
    // bytes are silenced behind the play position, so an under-run plays silence, not old sound.
    void render(std::span<std::uint8_t> out);

    // Inspection (the cursors under the device lock).
    int frameBytes() const { return m_frameBytes; }
    int ringBytes() const { return int(m_ring.size()); }
    int writeCursor();
    int playPosition();
    bool playing();
    int framesWritten();

  private:
    class DeviceLock;

    SoundGenerator m_generator;
    AudioDevice* m_device = nullptr;
    std::atomic<bool> m_enabled{false};
    int m_frameBytes = 0;
    std::uint8_t m_silence = 0;
    // Guarded by the device lock.
    std::vector<std::uint8_t> m_ring;
    int m_writeCursor = -1;
    int m_playPosition = 0;
    bool m_playing = false;
    int m_framesWritten = 0;
};

// The user's data directory: $XDG_DATA_HOME/Quillon, else ~/.local/share/Quillon; empty when
// neither variable names a directory.
std::filesystem::path quillonDataDir();

inline constexpr std::string_view kBackendLogName = "directX.log";
inline constexpr std::string_view kBackendLogSeparator = "---------------------";
inline constexpr std::uintmax_t kBackendLogLimit = 10000;

// The log of the audio and display back ends. The first message of a run deletes a file larger
// than 10000 bytes, else appends a separator line; each message is one line. A log that cannot be
// written loses the message and nothing else.
class BackendLog {
  public:
    explicit BackendLog(std::filesystem::path file) : m_file(std::move(file)) {}
    void write(std::string_view message);
    const std::filesystem::path& file() const { return m_file; }

  private:
    std::mutex m_mutex;
    std::filesystem::path m_file;
    bool m_started = false;
};

// The program's log: "directX.log" in quillonDataDir(), resolved at the first call.
BackendLog& backendLog();

// Opens the first format of soundFormatOrder(eightBitOnly) that open accepts; each refusal is
// logged with its reason. nullopt when none is accepted.
std::optional<SoundFormat> openFirstFormat(bool eightBitOnly,
                                           const std::function<bool(SoundFormat, std::string* error)>& open,
                                           BackendLog& log);

// The log line for a format that could not be opened.
std::string soundFormatFailedMessage(SoundFormat format, std::string_view reason);

} // namespace quillon
