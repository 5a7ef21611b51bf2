// SoundOutUnit: frame filling, the sample forms, the playback ring and the back-end log.
#include "video_sound/SoundOutUnit.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
// Between AY writes the registers stay as they are, so beeper edges are only noted (the sample
// they land on and the new level); the frame is filled at the next AY write or the frame end, AY
// and beeper together, one pass over the stretch. The order of AY samples and the registers each
// one sees are the same as filling at every edge.
//
// 16-bit: the beeper is +-4096 (0x1000 for level 0, 0xF000 for 0x80) and each channel's sample is
// (AY side - beeper) / 2. 8-bit: the beeper is (level + 0x40) >> 3 (8 or 24), an AY side v becomes
// ((v >> 8) + 0x80) >> 1, and each byte is (AY side - beeper) >> 1.

namespace {

int beeperValue(int bits, int level) {
    return bits == 16 ? (level != 0 ? -4096 : 4096) : (level + 0x40) >> 3;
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
    m_sampleFrameShift = format.bits == 16 ? 2 : 1;
    m_buffer.assign(std::size_t(m_frameBytes / 2), 0);
    m_edges.clear();
    // A frame has room for one OUT every 11 T-states; more edges than this only cost an allocation.
    m_edges.reserve(4096);
    m_nextEdge = 0;
    m_filled = 0;
    m_halfHeld = false;
    m_ay.setRate(format.rate);
}

void SoundGenerator::setCpuSpeedKHz(int kHz) {
    m_cpuSpeedKHz = kHz;
    m_aySpeed = kHz == 7000 ? AySpeed::Double : kHz == 1750 ? AySpeed::Half : AySpeed::Normal;
    m_halfHeld = false;
}

int SoundGenerator::targetByte(int framePosition) const {
    const long long p = std::max(framePosition, 0);
    const long long rounded = (p * m_frameBytes + kSoundFrameTStates / 2) / kSoundFrameTStates;
    const int target = int(std::min<long long>(rounded, m_frameBytes));
    return target & -m_sampleFrameBytes;
}

void SoundGenerator::speakerEdge(int framePosition, bool speaker) {
    m_level = speaker ? 0x80 : 0;
    if (active())
        m_edges.push_back({std::max(targetByte(framePosition), m_filled), m_level});
}

void SoundGenerator::ayWrite(int framePosition, int reg, std::uint8_t value) {
    if (active())
        fillTo(targetByte(framePosition));
    flushSkip();
    m_ay.writeRegister(reg & 15, value);
}

void SoundGenerator::reloadAy(std::span<const std::uint8_t, 16> registers) {
    flushSkip();
    m_ay.reload(registers);
}

std::span<const std::uint8_t> SoundGenerator::endFrame() {
    if (active())
        fillTo(m_frameBytes);
    flushSkip();
    return frame();
}

void SoundGenerator::startFrame(bool record) {
    m_edges.clear();
    m_nextEdge = 0;
    m_filled = 0;
    m_fillLevel = m_level;
    setActive(record);
}

void SoundGenerator::clear() {
    std::fill(m_buffer.begin(), m_buffer.end(), std::int16_t{0});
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
        m_ay.render(twice.data(), 2 * count);
        const int pick = m_format.bits == 16 ? 1 : 0;
        for (int i = 0; i < count; ++i)
            out[i] = twice[std::size_t(2 * i + pick)];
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

// Fills the frame up to target: spans of one beeper level, the AY rendered a chunk at a time and
// mixed in. While the AY is silent the spans hold the beeper alone and the AY only moves on.
void SoundGenerator::fillTo(int target) {
    if (target <= m_filled)
        return;
    assert(target <= m_frameBytes && (target & (m_sampleFrameBytes - 1)) == 0);
    const bool sixteen = m_format.bits == 16;
    const bool silent = m_ay.silent() && !(m_aySpeed == AySpeed::Half && m_halfHeld);
    if (silent)
        skipAy((target - m_filled) >> m_sampleFrameShift);
    else
        flushSkip();
    std::array<AyOutput, kChunk> chunk;
    int chunkStart = m_filled;
    int chunkEnd = m_filled;
    int pos = m_filled;
    while (pos < target) {
        // The level at pos, and where the next edge changes it.
        while (m_nextEdge < m_edges.size() && m_edges[m_nextEdge].target <= pos)
            m_fillLevel = m_edges[m_nextEdge++].level;
        const int spanEnd =
            m_nextEdge < m_edges.size() ? std::min(target, m_edges[m_nextEdge].target) : target;
        const int beeper = beeperValue(m_format.bits, m_fillLevel);
        if (silent) {
            const int frames = (spanEnd - pos) >> m_sampleFrameShift;
            if (sixteen)
                std::fill_n(m_buffer.data() + pos / 2, 2 * frames, std::int16_t(-beeper >> 1));
            else
                std::memset(bytes() + pos, (64 - beeper) >> 1, std::size_t(frames) * 2);
            pos = spanEnd;
            continue;
        }
        while (pos < spanEnd) {
            if (pos == chunkEnd) {
                const int n = std::min(kChunk, (target - pos) >> m_sampleFrameShift);
                renderAy(chunk.data(), n);
                chunkStart = pos;
                chunkEnd = pos + (n << m_sampleFrameShift);
            }
            const int end = std::min(spanEnd, chunkEnd);
            const AyOutput* ay = chunk.data() + ((pos - chunkStart) >> m_sampleFrameShift);
            const int frames = (end - pos) >> m_sampleFrameShift;
            if (sixteen) {
                std::int16_t* out = m_buffer.data() + pos / 2;
                for (int i = 0; i < frames; ++i) {
                    out[2 * i] = std::int16_t((ay[i].left - beeper) >> 1);
                    out[2 * i + 1] = std::int16_t((ay[i].right - beeper) >> 1);
                }
            } else {
                std::uint8_t* out = bytes() + pos;
                for (int i = 0; i < frames; ++i) {
                    out[2 * i] = std::uint8_t(((((ay[i].left >> 8) + 0x80) >> 1) - beeper) >> 1);
                    out[2 * i + 1] = std::uint8_t(((((ay[i].right >> 8) + 0x80) >> 1) - beeper) >> 1);
                }
            }
            pos = end;
        }
    }
    m_filled = target;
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
