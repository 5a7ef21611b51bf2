// SoundOutUnit: frame filling, the sample forms, the playback ring and the back-end log.
#include "video_sound/SoundOutUnit.h"

#include "video_sound/BandLimitedStep.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <numbers>

namespace quillon {

std::vector<SoundFormat> soundFormatOrder(bool eightBitOnly) {
    std::vector<SoundFormat> order;
    if (!eightBitOnly) {
        for (int rate : {44100, 22050, 11025})
            order.push_back({16, rate});
    }
    for (int rate : {8000, 11025, 22050, 44100})
        order.push_back({8, rate});
    return order;
}

// ---------------------------------------------------------------------------------------------
// SoundGenerator
//
// The AY is rendered into m_ayFrame as the frame goes on (its registers hold between writes);
// beeper edges only note their plain step and add their ripple. endFrame() walks the frame once:
// AY side x gain + beeper, through the DC filter, into the sample form.

namespace {

// An AY side (0-16383) holds two channels at 8191 each at volume 15.
constexpr float kAyGain = float(SoundGenerator::kAyChannelSwing) / 8191.0f;
constexpr float kBeeperHalf = float(SoundGenerator::kBeeperSwing) / 2.0f;

float beeperValue(int level) {
    return level != 0 ? kBeeperHalf : -kBeeperHalf;
}

// Nearest whole number for 0 <= v < 2^23, without a call into the maths library per sample.
int roundPositive(float v) {
    return int(v + 0.5f);
}

std::int16_t toSixteen(float v) {
    return std::int16_t(roundPositive(std::clamp(v, -32768.0f, 32767.0f) + 32768.0f) - 32768);
}

std::uint8_t toEight(float v) {
    return std::uint8_t(roundPositive(std::clamp(v / 256.0f + 128.0f, 0.0f, 255.0f)));
}

} // namespace

SoundGenerator::SoundGenerator() {
    configure({});
}

void SoundGenerator::configure(SoundFormat format) {
    assert((format.bits == 8 || format.bits == 16) && format.rate > 0);
    flushSkip();
    m_format = format;
    m_frameBytes = format.frameBytes();
    m_sampleFrameBytes = format.sampleFrameBytes();
    m_frameSamples = m_frameBytes / m_sampleFrameBytes;
    m_buffer.assign(std::size_t(m_frameBytes / 2), 0);
    m_ayFrame.assign(std::size_t(m_frameSamples), AyOutput{0, 0});
    // An edge at the very end of the frame still has room for its ripple.
    m_ripple.assign(std::size_t(m_frameSamples + 1 + BandLimitedStep::kTaps), 0.0f);
    m_mix.assign(std::size_t(2 * m_frameSamples), 0.0f);
    // A frame has room for one OUT every 11 T-states; more edges than this only cost an allocation.
    m_steps.reserve(4096);
    m_dcPole = float(std::exp(-2.0 * std::numbers::pi * kDcCornerHz / format.rate));
    m_halfHeld = false;
    m_ay.setRate(format.rate);
    clear();
    restart();
}

void SoundGenerator::setCpuSpeedKHz(int kHz) {
    m_cpuSpeedKHz = kHz;
    m_aySpeed = kHz == 7000 ? AySpeed::Double : kHz == 1750 ? AySpeed::Half : AySpeed::Normal;
    m_halfHeld = false;
}

double SoundGenerator::samplePosition(int framePosition) const {
    const double p = std::clamp(framePosition, 0, kSoundFrameTStates);
    return p * m_frameSamples / kSoundFrameTStates;
}

void SoundGenerator::speakerEdge(int framePosition, bool speaker) {
    const int level = speaker ? 0x80 : 0;
    if (level == m_level)
        return;
    m_level = level;
    if (!active())
        return;
    const double t = samplePosition(framePosition);
    const int whole = int(t);
    const float delta = 2.0f * beeperValue(level);
    BandLimitedStep::instance().addRipple(m_ripple.data() + whole + 1, t - whole, delta);
    m_steps.push_back({whole + 1 + BandLimitedStep::kDelay, delta});
}

void SoundGenerator::ayWrite(int framePosition, int reg, std::uint8_t value) {
    if (active())
        fillTo(int(std::lround(samplePosition(framePosition))));
    flushSkip();
    m_ay.writeRegister(reg & 15, value);
}

void SoundGenerator::reloadAy(std::span<const std::uint8_t, 16> registers) {
    flushSkip();
    m_ay.reload(registers);
}

std::span<const std::uint8_t> SoundGenerator::endFrame() {
    if (active() && !m_finished) {
        fillTo(m_frameSamples);
        mixFrame();
        m_finished = true;
    }
    flushSkip();
    return frame();
}

void SoundGenerator::startFrame(bool record) {
    if (!m_finished)
        restart();
    m_finished = false;
    m_filled = 0;
    setActive(record);
}

// Nothing carries over from before: the beeper stands at its level and the DC filter takes the
// first sample as its resting point, so the sound starts from silence without a click.
void SoundGenerator::restart() {
    m_steps.clear();
    std::fill(m_ripple.begin(), m_ripple.end(), 0.0f);
    m_beeper = beeperValue(m_level);
    m_dcPrimed = false;
    m_filled = 0;
}

void SoundGenerator::clear() {
    if (m_format.bits == 16)
        std::fill(m_buffer.begin(), m_buffer.end(), std::int16_t{0});
    else
        std::memset(m_buffer.data(), 0x80, std::size_t(m_frameBytes));
}

AyChip& SoundGenerator::ay() {
    flushSkip();
    return m_ay;
}

// The speed rules pick which AY samples are heard: 7000 kHz computes two per output sample and
// keeps the second (16-bit) or the first (8-bit); 1750 kHz holds each for two output samples.
void SoundGenerator::renderAy(AyOutput* out, int count) {
    switch (m_aySpeed) {
    case AySpeed::Normal:
        m_ay.render(out, count);
        break;
    case AySpeed::Double: {
        std::array<AyOutput, 2 * kChunk> twice;
        const int pick = m_format.bits == 16 ? 1 : 0;
        for (int done = 0; done < count; done += kChunk) {
            const int n = std::min(kChunk, count - done);
            m_ay.render(twice.data(), 2 * n);
            for (int i = 0; i < n; ++i)
                out[done + i] = twice[std::size_t(2 * i + pick)];
        }
        break;
    }
    case AySpeed::Half:
        for (int i = 0; i < count; ++i) {
            if (!m_halfHeld)
                m_held = m_ay.sample();
            m_halfHeld = !m_halfHeld;
            out[i] = m_held;
        }
        break;
    }
}

// A silent chip only moves on: its AY samples are counted and skipped in one go when it is next
// needed.
void SoundGenerator::skipAy(int count) {
    switch (m_aySpeed) {
    case AySpeed::Normal:
        m_pendingSkip += count;
        break;
    case AySpeed::Double:
        m_pendingSkip += 2 * count;
        break;
    case AySpeed::Half:
        assert(!m_halfHeld);
        m_pendingSkip += (count + 1) / 2;
        m_halfHeld = (count & 1) != 0;
        m_held = {0, 0};
        break;
    }
}

void SoundGenerator::flushSkip() {
    if (m_pendingSkip > 0) {
        m_ay.skip(m_pendingSkip);
        m_pendingSkip = 0;
    }
}

// The AY's samples up to target.
void SoundGenerator::fillTo(int target) {
    target = std::min(target, m_frameSamples);
    if (target <= m_filled)
        return;
    const int count = target - m_filled;
    AyOutput* out = m_ayFrame.data() + m_filled;
    if (m_ay.silent() && !(m_aySpeed == AySpeed::Half && m_halfHeld)) {
        skipAy(count);
        std::fill_n(out, count, AyOutput{0, 0});
    } else {
        flushSkip();
        renderAy(out, count);
    }
    m_filled = target;
}

// Two passes over the frame: the input (AY side x gain + beeper and its ripple, spans between
// plain beeper steps), then the DC filter straight into the sample form. Steps and ripple beyond
// the frame move to the front for the next one.
void SoundGenerator::mixFrame() {
    const int n = m_frameSamples;
    const std::size_t used = mixInput();
    if (!m_dcPrimed) {
        m_dcIn = {m_mix[0], m_mix[1]};
        m_dcOut = {0.0f, 0.0f};
        m_dcPrimed = true;
    }
    if (m_format.bits == 16)
        filterDc(m_buffer.data());
    else
        filterDc(reinterpret_cast<std::uint8_t*>(m_buffer.data()));
    m_steps.erase(m_steps.begin(), m_steps.begin() + std::ptrdiff_t(used));
    for (Step& later : m_steps)
        later.sample -= n;
    std::copy(m_ripple.begin() + n, m_ripple.end(), m_ripple.begin());
    std::fill(m_ripple.end() - n, m_ripple.end(), 0.0f);
}

// The frame's input to the DC filter, left and right interleaved; the number of plain steps used.
std::size_t SoundGenerator::mixInput() {
    const int n = m_frameSamples;
    float beeper = m_beeper;
    std::size_t step = 0;
    int s = 0;
    while (s < n) {
        while (step < m_steps.size() && m_steps[step].sample <= s)
            beeper += m_steps[step++].delta;
        const int end = step < m_steps.size() ? std::min(n, m_steps[step].sample) : n;
        for (; s < end; ++s) {
            const float b = beeper + m_ripple[std::size_t(s)];
            m_mix[std::size_t(2 * s)] = float(m_ayFrame[std::size_t(s)].left) * kAyGain + b;
            m_mix[std::size_t(2 * s + 1)] = float(m_ayFrame[std::size_t(s)].right) * kAyGain + b;
        }
    }
    m_beeper = beeper;
    return step;
}

namespace {

std::int16_t toSample(float v, std::int16_t*) {
    return toSixteen(v);
}

std::uint8_t toSample(float v, std::uint8_t*) {
    return toEight(v);
}

} // namespace

// y[k] = x[k] - x[k-1] + pole y[k-1] on both sides, into the sample form. Taken four samples at
// a time, each output depends on the one four back only through pole^1..4: the chain of
// dependent operations, which is what this filter costs, is a quarter as long, and the two sides'
// chains run side by side.
template <class Sample> void SoundGenerator::filterDc(Sample* out) {
    const std::size_t n = std::size_t(m_frameSamples);
    const float p1 = m_dcPole, p2 = p1 * p1, p3 = p2 * p1, p4 = p2 * p2;
    const float* x = m_mix.data();
    std::array<float, 2> in = m_dcIn, y = m_dcOut;
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        for (std::size_t side = 0; side < 2; ++side) {
            const float* xs = x + 2 * k + side;
            const float d0 = xs[0] - in[side];
            const float d1 = xs[2] - xs[0];
            const float d2 = xs[4] - xs[2];
            const float d3 = xs[6] - xs[4];
            in[side] = xs[6];
            const float e1 = d1 + p1 * d0;
            const float e2 = d2 + p1 * e1;
            const float e3 = d3 + p1 * e2;
            const float y0 = y[side];
            y[side] = e3 + p4 * y0;
            Sample* o = out + 2 * k + side;
            o[0] = toSample(d0 + p1 * y0, o);
            o[2] = toSample(e1 + p2 * y0, o);
            o[4] = toSample(e2 + p3 * y0, o);
            o[6] = toSample(y[side], o);
        }
    }
    for (; k < n; ++k) {
        for (std::size_t side = 0; side < 2; ++side) {
            const float xs = x[2 * k + side];
            y[side] = xs - in[side] + p1 * y[side];
            in[side] = xs;
            out[2 * k + side] = toSample(y[side], out);
        }
    }
    // A long silence would decay the filter into denormal numbers, which are slow.
    m_dcIn = in;
    for (std::size_t side = 0; side < 2; ++side)
        m_dcOut[side] = std::abs(y[side]) < 1e-3f ? 0.0f : y[side];
}

// ---------------------------------------------------------------------------------------------
// SoundOutput

class SoundOutput::DeviceLock {
  public:
    explicit DeviceLock(AudioDevice* device) : m_device(device) {
        if (m_device != nullptr)
            m_device->lock();
    }
    ~DeviceLock() {
        if (m_device != nullptr)
            m_device->unlock();
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

  private:
    AudioDevice* m_device;
};

void SoundOutput::attach(AudioDevice& device, SoundFormat format) {
    assert(m_device == nullptr);
    m_generator.setActive(false);
    m_generator.configure(format);
    m_frameBytes = m_generator.frameBytes();
    {
        DeviceLock lock(&device);
        m_silence = format.bits == 8 ? 0x80 : 0;
        m_ring.assign(std::size_t(kRingFrames * m_frameBytes), m_silence);
        m_writeCursor = -1;
        m_playPosition = 0;
        m_playing = false;
        m_framesWritten = 0;
        m_device = &device;
    }
    m_enabled.store(true, std::memory_order_release);
}

void SoundOutput::detach() {
    setEnabled(false);
    {
        DeviceLock lock(m_device);
        m_ring.clear();
        m_writeCursor = -1;
        m_playPosition = 0;
    }
    m_device = nullptr;
}

void SoundOutput::frameEnd(bool mayRecord) {
    if (!enabled())
        return;
    if (m_generator.active()) {
        const std::span<const std::uint8_t> frame = m_generator.endFrame();
        DeviceLock lock(m_device);
        if (m_device != nullptr) {
            const int ring = int(m_ring.size());
            m_framesWritten = std::min(m_framesWritten + 1, kStartFrames);
            if (m_writeCursor < 0)
                m_writeCursor = m_playPosition;
            const int first = std::min(m_frameBytes, ring - m_writeCursor);
            std::memcpy(m_ring.data() + m_writeCursor, frame.data(), std::size_t(first));
            std::memcpy(m_ring.data(), frame.data() + first, std::size_t(m_frameBytes - first));
            m_writeCursor = (m_writeCursor + m_frameBytes) % ring;
            if (m_framesWritten >= kStartFrames && !m_playing) {
                m_playPosition = (m_writeCursor - kStartFrames * m_frameBytes + ring) % ring;
                m_playing = true;
            }
        }
    } else {
        if (m_device == nullptr)
            return;
        m_generator.clear();
    }
    // Under the lock, so that a stop() or setEnabled(false) from another thread either comes after
    // this and ends the recording, or comes before and is seen here.
    DeviceLock lock(m_device);
    m_generator.startFrame(mayRecord && enabled());
}

void SoundOutput::stop() {
    DeviceLock lock(m_device);
    m_playing = false;
    m_framesWritten = 0;
    m_generator.setActive(false);
}

void SoundOutput::setEnabled(bool on) {
    m_enabled.store(on, std::memory_order_release);
    if (!on)
        stop();
}

int SoundOutput::queuedBeyondLatency() {
    if (m_device == nullptr || !enabled() || !m_generator.active())
        return -1;
    DeviceLock lock(m_device);
    if (!m_playing)
        return -1;
    int queued = m_writeCursor - m_playPosition;
    if (queued < 0)
        queued += int(m_ring.size());
    return std::max(0, queued - kLatencyFrames * m_frameBytes);
}

void SoundOutput::render(std::span<std::uint8_t> out) {
    if (!m_playing || m_ring.empty()) {
        std::fill(out.begin(), out.end(), m_silence);
        return;
    }
    const std::size_t ring = m_ring.size();
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t n = std::min(out.size() - done, ring - std::size_t(m_playPosition));
        std::uint8_t* source = m_ring.data() + m_playPosition;
        std::memcpy(out.data() + done, source, n);
        std::fill(source, source + n, m_silence);
        m_playPosition = int((std::size_t(m_playPosition) + n) % ring);
        done += n;
    }
}

int SoundOutput::writeCursor() {
    DeviceLock lock(m_device);
    return m_writeCursor;
}

int SoundOutput::playPosition() {
    DeviceLock lock(m_device);
    return m_playPosition;
}

bool SoundOutput::playing() {
    DeviceLock lock(m_device);
    return m_playing;
}

int SoundOutput::framesWritten() {
    DeviceLock lock(m_device);
    return m_framesWritten;
}

// ---------------------------------------------------------------------------------------------
// Data directory and the back-end log

std::filesystem::path quillonDataDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg != '\0' && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "Quillon";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::filesystem::path(home) / ".local" / "share" / "Quillon";
    return {};
}

namespace {

void appendLine(const std::filesystem::path& file, std::string_view line) {
    std::FILE* f = std::fopen(file.c_str(), "ab");
    if (f == nullptr)
        return;
    std::string text(line);
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

} // namespace

void BackendLog::write(std::string_view message) {
    std::lock_guard lock(m_mutex);
    if (m_file.empty())
        return;
    if (!m_started) {
        m_started = true;
        std::error_code ec;
        std::filesystem::create_directories(m_file.parent_path(), ec);
        const std::uintmax_t size = std::filesystem::file_size(m_file, ec);
        if (!ec && size > kBackendLogLimit)
            std::filesystem::remove(m_file, ec);
        else
            appendLine(m_file, kBackendLogSeparator);
    }
    appendLine(m_file, message);
}

BackendLog& backendLog() {
    static BackendLog log([] {
        const std::filesystem::path dir = quillonDataDir();
        return dir.empty() ? std::filesystem::path() : dir / kBackendLogName;
    }());
    return log;
}

std::string soundFormatFailedMessage(SoundFormat format, std::string_view reason) {
    return "Could not open the sound device at " + std::to_string(format.bits) + "-bit " +
           std::to_string(format.rate) + " Hz: " + std::string(reason);
}

std::optional<SoundFormat> openFirstFormat(bool eightBitOnly,
                                           const std::function<bool(SoundFormat, std::string* error)>& open,
                                           BackendLog& log) {
    for (const SoundFormat& format : soundFormatOrder(eightBitOnly)) {
        std::string error;
        if (open(format, &error))
            return format;
        log.write(soundFormatFailedMessage(format, error));
    }
    return std::nullopt;
}

} // namespace quillon
