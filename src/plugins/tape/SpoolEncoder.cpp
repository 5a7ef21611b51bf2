// Spool: the encoder that writes the tape stream, block by block, from pulses and controls.
#include "plugins/tape/Spool.h"

#include <algorithm>
#include <numeric>

namespace quillon {

namespace {

// Stream block kinds (the tape stream's own encoding).
constexpr std::uint8_t kStandard = 0, kTone = 1, kStop = 2, kJump = 3, kLoop = 4, kLoopEnd = 5, kCall = 6,
                       kReturn = 7, kText = 8, kIf48 = 9, kMessage = 10, kPure = 12;

constexpr std::uint64_t kMaxSample = 0xFFFF;
// A pause that changes level keeps this much of the old one, and must be twice as long to do so.
constexpr std::uint64_t kPauseEdge = 3500;
// A loop body of more pulses than this is not written twice (a pilot tone's body holds hundreds).
constexpr std::size_t kLoopBodyPulses = std::size_t(1) << 22;

} // namespace

// ---------------------------------------------------------------------------------------------------
// The encoder
// ---------------------------------------------------------------------------------------------------

void TapeEncoder::beginBlock(int index) {
    m_blockStarts.emplace_back(index, std::size_t(-1));
}

void TapeEncoder::fixupAt(std::size_t field, std::size_t base, int targetBlock) {
    m_fixups.push_back({field, base, targetBlock});
}

// Marks the blocks that begin here: called after any pending pause is written.
void TapeEncoder::place() {
    for (auto it = m_blockStarts.rbegin(); it != m_blockStarts.rend() && it->second == std::size_t(-1); ++it)
        it->second = m_out.size();
}

void TapeEncoder::emitTone(std::uint32_t sampleLength, const std::vector<std::uint8_t>& levels,
                           std::uint64_t samples) {
    m_out.push_back(kTone);
    putLe16(m_out, std::uint16_t(sampleLength));
    putLe32(m_out, std::uint32_t(samples));
    m_out.insert(m_out.end(), levels.begin(), levels.end());
}

void TapeEncoder::emitPulse(std::uint64_t length, int level) {
    if (length == 0)
        return;
    auto tone = [&](std::uint32_t sample, std::uint64_t samples) {
        std::vector<std::uint8_t> levels(std::size_t((samples + 7) / 8), level ? 0xFF : 0x00);
        if (level && samples % 8)
            levels.back() = std::uint8_t(0xFF << (8 - samples % 8));
        emitTone(sample, levels, samples);
    };
    if (length <= kMaxSample) {
        tone(std::uint32_t(length), 1);
        return;
    }
    // A long pulse (a pause): samples of the largest length that divides it. The search costs up
    // to 65536 divisions, so the last answer is kept and a file's searches share a budget, after
    // which only the longest few hundred lengths are tried.
    if (length == m_lastLong && m_lastDivisor) {
        tone(std::uint32_t(m_lastDivisor), length / m_lastDivisor);
        return;
    }
    std::uint64_t lowest = (length + 0xFFFF) >> 16;
    if (m_divisorBudget < std::int64_t(kMaxSample))
        lowest = std::max<std::uint64_t>(lowest, kMaxSample - 255);
    for (std::uint64_t d = kMaxSample; d >= lowest; --d) {
        --m_divisorBudget;
        if (length % d == 0) {
            m_lastLong = length;
            m_lastDivisor = d;
            tone(std::uint32_t(d), length / d);
            return;
        }
    }
    const std::uint64_t unit = 35000;
    tone(std::uint32_t(unit), length / unit);
    if (length % unit)
        tone(std::uint32_t(length % unit), 1);
}

void TapeEncoder::flushPending(int nextLevel) {
    if (!m_pending)
        return;
    const Pending p = *m_pending;
    m_pending.reset();
    if (nextLevel == p.level && p.length >= 2 * kPauseEdge) {
        // The pause keeps 1 ms of its level, then turns so that the next block starts with an edge.
        emitPulse(kPauseEdge, p.level);
        emitPulse(p.length - kPauseEdge, 1 - p.level);
        m_level = 1 - p.level;
    } else {
        emitPulse(p.length, p.level);
        m_level = p.level;
    }
}

void TapeEncoder::standard(std::span<const std::uint8_t> block, std::uint32_t pauseTStates) {
    if (recording())
        record([bytes = std::vector<std::uint8_t>(block.begin(), block.end()), pauseTStates](TapeEncoder& e) {
            e.standard(bytes, pauseTStates);
        });
    // Between two standard blocks the player itself waits for the loader: no pause.
    if (m_pending && m_afterStandard)
        m_pending.reset();
    if (m_level < 0)
        tapeStartsAt(0);
    flushPending(0);
    place();
    m_out.push_back(kStandard);
    putLe16(m_out, std::uint16_t(block.size()));
    m_out.insert(m_out.end(), block.begin(), block.end());
    m_level = 1;
    m_afterStandard = true;
    if (pauseTStates > 0) {
        m_pending = Pending{pauseTStates, 0};
        m_level = 0;
    }
}

namespace {

// Levels of pulses i.. as TONE sample bits.
struct BitWriter {
    std::vector<std::uint8_t> bytes;
    std::uint64_t count = 0;
    void put(bool bit, std::uint64_t n) {
        for (std::uint64_t k = 0; k < n; ++k, ++count) {
            if (count % 8 == 0)
                bytes.push_back(0);
            if (bit)
                bytes.back() |= std::uint8_t(0x80 >> (count % 8));
        }
    }
};

} // namespace

void TapeEncoder::encode(const std::vector<std::uint32_t>& p, int firstLevel) {
    const std::size_t n = p.size();
    auto level = [&](std::size_t i) { return firstLevel ^ int(i & 1); };
    // Runs of equal pulses, and of pairs of equal pulses, from each index.
    std::vector<std::uint32_t> equalRun(n), pairRun(n + 2, 0);
    for (std::size_t i = n; i-- > 0;) {
        equalRun[i] = i + 1 < n && p[i] == p[i + 1] ? equalRun[i + 1] + 1 : 1;
        pairRun[i] = i + 1 < n && p[i] == p[i + 1] ? pairRun[i + 2] + 1 : 0;
    }
    std::size_t i = 0;
    while (i < n) {
        if (p[i] > kMaxSample) {
            emitPulse(p[i], level(i));
            ++i;
            continue;
        }
        // Data: pairs of equal pulses of two lengths, starting low.
        if (level(i) == 0 && pairRun[i] >= 8) {
            const std::uint32_t a = p[i];
            std::uint32_t b = a;
            std::size_t j = i;
            while (j + 1 < n && p[j] == p[j + 1] && (p[j] == a || p[j] == b || b == a)) {
                if (p[j] != a)
                    b = p[j];
                j += 2;
            }
            const std::size_t bits = (j - i) / 2;
            if (b != a && bits >= 8) {
                const std::uint32_t zero = std::min(a, b), one = std::max(a, b);
                BitWriter w;
                for (std::size_t k = i; k < j; k += 2)
                    w.put(p[k] == one, 1);
                m_out.push_back(kPure);
                putLe16(m_out, std::uint16_t(zero));
                putLe16(m_out, std::uint16_t(one));
                putLe32(m_out, std::uint32_t(bits));
                m_out.insert(m_out.end(), w.bytes.begin(), w.bytes.end());
                i = j;
                continue;
            }
        }
        // A tone: equal pulses.
        if (equalRun[i] >= 16) {
            const std::size_t count = equalRun[i];
            BitWriter w;
            for (std::size_t k = 0; k < count; ++k)
                w.put(level(i + k), 1);
            emitTone(p[i], w.bytes, count);
            i += count;
            continue;
        }
        // Anything else: samples of the greatest common divisor of a run, while that costs no more
        // than a block per pulse.
        std::uint64_t g = p[i], sum = p[i];
        std::size_t j = i + 1;
        for (; j < n && p[j] <= kMaxSample; ++j) {
            if (equalRun[j] >= 16 || (level(j) == 0 && pairRun[j] >= 8))
                break;
            const std::uint64_t g2 = std::gcd(g, std::uint64_t(p[j]));
            const std::uint64_t sum2 = sum + p[j];
            if (g2 == 0 || sum2 / g2 > 0x7FFFFFFF || 7 + (sum2 / g2 + 7) / 8 > 8 * (j - i + 1))
                break;
            g = g2;
            sum = sum2;
        }
        if (j - i >= 2) {
            BitWriter w;
            for (std::size_t k = i; k < j; ++k)
                w.put(level(k), p[k] / g);
            emitTone(std::uint32_t(g), w.bytes, w.count);
        } else {
            emitPulse(p[i], level(i));
            j = i + 1;
        }
        i = j;
    }
}

void TapeEncoder::pulses(std::vector<std::uint32_t> lengths, bool startsWithEdge, bool pilot) {
    if (recording()) {
        LoopBody& body = m_loops.back();
        body.recordedPulses += lengths.size();
        if (body.recordedPulses > kLoopBodyPulses) {
            body.replayable = false;
            body.steps.clear();
        } else {
            record([lengths, startsWithEdge, pilot](TapeEncoder& e) {
                e.pulses(lengths, startsWithEdge, pilot);
            });
        }
    }
    // A zero-length pulse is no pulse: the pulses around it are one.
    std::vector<std::uint64_t> merged;
    merged.reserve(lengths.size());
    bool join = false;
    for (std::uint32_t length : lengths) {
        if (length == 0) {
            if (merged.empty())
                startsWithEdge = !startsWithEdge;
            else
                join = !join;
            continue;
        }
        if (join)
            merged.back() += length;
        else
            merged.push_back(length);
        join = false;
    }
    if (merged.empty())
        return;
    if (!startsWithEdge && m_pending) {
        m_pending->length += merged.front();
        merged.erase(merged.begin());
        if (merged.empty())
            return;
    }
    // A lone pulse after a standard block's pause is more of the same silence.
    if (merged.size() == 1 && m_afterStandard && m_pending) {
        m_pending->length += merged.front();
        return;
    }
    if (pilot && m_options.doublePilot) {
        std::size_t run = 1;
        while (run < merged.size() && merged[run] == merged[0])
            ++run;
        if (run >= 256)
            merged.insert(merged.begin(), run - run % 2, merged[0]);
    }
    // A long last pulse (a pause) waits for the next block, which may need it to turn.
    const std::size_t n = merged.size();
    const bool holdLast = merged.back() >= 2 * kPauseEdge;
    std::vector<std::uint32_t> body;
    body.reserve(n);
    for (std::size_t i = 0; i + (holdLast ? 1 : 0) < n; ++i)
        body.push_back(std::uint32_t(std::min<std::uint64_t>(merged[i], 0xFFFFFFFF)));

    // The polarity: data lined up (its first pulse low), else the block ending high.
    std::array<std::uint64_t, 2> aligned{0, 0};
    for (std::size_t parity = 0; parity < 2; ++parity) {
        std::size_t i = parity;
        while (i + 1 < body.size()) {
            if (body[i] != body[i + 1]) {
                i += 2;
                continue;
            }
            const std::uint32_t a = body[i];
            std::uint32_t b = a;
            std::size_t j = i;
            while (j + 1 < body.size() && body[j] == body[j + 1] &&
                   (body[j] == a || body[j] == b || b == a)) {
                if (body[j] != a)
                    b = body[j];
                j += 2;
            }
            if (b != a && (j - i) / 2 >= 8)
                aligned[parity] += (j - i) / 2;
            i = j + 2 * (j == i);
        }
    }
    const bool hasData = aligned[0] || aligned[1];
    const int preferred = hasData ? int(aligned[1] > aligned[0]) : 1 ^ int((n - 1) & 1);
    int first;
    if (m_level < 0)
        first = preferred;
    else if (hasData && m_pending && m_pending->length >= 2 * kPauseEdge)
        first = preferred; // the pause turns if it must
    else
        first = 1 - m_level;
    if (m_level < 0)
        tapeStartsAt(first);
    flushPending(first);
    place();
    encode(body, first);
    const int lastLevel = first ^ int((n - 1) & 1);
    if (holdLast)
        m_pending = Pending{merged.back(), lastLevel};
    m_level = lastLevel;
    m_afterStandard = false;
}

void TapeEncoder::stop() {
    if (recording())
        record([](TapeEncoder& e) { e.stop(); });
    flushPending();
    place();
    m_out.push_back(kStop);
    m_afterStandard = false;
}

void TapeEncoder::stopIf48() {
    if (recording())
        record([](TapeEncoder& e) { e.stopIf48(); });
    flushPending();
    place();
    // IF48 to the STOP; otherwise a JUMP over it.
    m_out.push_back(kIf48);
    putLe32(m_out, 9);
    m_out.push_back(kJump);
    putLe32(m_out, 5);
    m_out.push_back(kStop);
    m_afterStandard = false;
}

void TapeEncoder::text(std::string_view text) {
    if (recording())
        record([copy = std::string(text)](TapeEncoder& e) { e.text(copy); });
    place();
    m_out.push_back(kText);
    m_out.push_back(1);
    putLe32(m_out, 0);
    m_out.insert(m_out.end(), text.begin(), text.end());
    m_out.push_back(0);
}

void TapeEncoder::message(std::uint8_t seconds, std::string_view text) {
    if (recording())
        record([seconds, copy = std::string(text)](TapeEncoder& e) { e.message(seconds, copy); });
    place();
    m_out.push_back(kMessage);
    m_out.push_back(seconds);
    m_out.insert(m_out.end(), text.begin(), text.end());
    m_out.push_back(0);
}

void TapeEncoder::jump(int targetBlock) {
    if (recording())
        record([targetBlock](TapeEncoder& e) { e.jump(targetBlock); });
    flushPending();
    place();
    m_out.push_back(kJump);
    fixupAt(m_out.size(), m_out.size(), targetBlock);
    putLe32(m_out, 0);
    m_afterStandard = false;
}

void TapeEncoder::loop(std::uint32_t count) {
    flushPending();
    place();
    // A loop inside another: the outer one keeps its body as written.
    for (LoopBody& outer : m_loops) {
        outer.replayable = false;
        outer.steps.clear();
    }
    m_out.push_back(kLoop);
    LoopBody body;
    body.countField = m_out.size();
    body.count = count;
    body.start = m_out.size() + 4;
    body.levelBefore = m_level;
    m_loops.push_back(std::move(body));
    putLe32(m_out, count);
    m_afterStandard = false;
}

void TapeEncoder::loopEnd() {
    flushPending();
    if (m_loops.empty()) {
        writeLoopEnd();
        return;
    }
    LoopBody body = std::move(m_loops.back());
    m_loops.pop_back();
    // The LEND's own block start (and those of blocks that wrote nothing before it) waits for the
    // LEND itself while the body is written again.
    while (!m_blockStarts.empty() && m_blockStarts.back().second == std::size_t(-1)) {
        m_heldStarts.insert(m_heldStarts.begin(), m_blockStarts.back());
        m_blockStarts.pop_back();
    }
    closeLoop(std::move(body));
}

void TapeEncoder::writeLoopEnd() {
    m_blockStarts.insert(m_blockStarts.end(), m_heldStarts.begin(), m_heldStarts.end());
    m_heldStarts.clear();
    place();
    m_out.push_back(kLoopEnd);
    m_afterStandard = false;
}

// The tape's first signal is inside loops: they count as entered from the other level, so that the
// first repetition needs no copy of its own.
void TapeEncoder::tapeStartsAt(int level) {
    for (LoopBody& body : m_loops)
        body.levelBefore = 1 - level;
}

TapeEncoder::Mark TapeEncoder::mark() const {
    return {m_out.size(), m_fixups.size(), m_pending, m_level, m_afterStandard};
}

void TapeEncoder::undo(const Mark& mark) {
    m_out.resize(mark.out);
    m_fixups.resize(mark.fixups);
    m_pending = mark.pending;
    m_level = mark.level;
    m_afterStandard = mark.afterStandard;
}

// One more repetition of a loop body from the present level, written as a loop body ends: its
// last pause written out.
void TapeEncoder::replay(const LoopBody& body) {
    m_afterStandard = false;
    for (const Step& step : body.steps)
        step(*this);
    flushPending();
}

// The body has been written once, from body.levelBefore to the present level. Repetitions that
// begin at another level than the first need a copy of their own:
//   ends where it began (or writes the same)   LOOP n [body] LEND
//   each repetition turns the level            LOOP n/2 [body, turned copy] LEND [body]
//   the first repetition differs from the rest  LOOP 1 [body] LEND, then the rest as a loop of n-1
void TapeEncoder::closeLoop(LoopBody body) {
    const std::uint32_t n = body.count;
    const int in = body.levelBefore, out = m_level;
    const std::size_t size = m_out.size() - body.start;
    if (!body.replayable || n < 2 || out == in || m_out.size() + 2 * size > m_options.maxStreamBytes) {
        writeLoopEnd();
        return;
    }
    const std::size_t second = m_out.size();
    const Mark before = mark();
    replay(body);
    const bool same = m_out.size() - second == size && std::equal(m_out.begin() + std::ptrdiff_t(body.start),
                                                                  m_out.begin() + std::ptrdiff_t(second),
                                                                  m_out.begin() + std::ptrdiff_t(second));
    if (same) {
        undo(before);
        writeLoopEnd();
        return;
    }
    auto setCount = [&](std::size_t field, std::uint32_t count) {
        for (int i = 0; i < 4; ++i)
            m_out[field + std::size_t(i)] = std::uint8_t(count >> (8 * i));
    };
    if (m_level == in) {
        setCount(body.countField, n / 2);
        writeLoopEnd();
        if (n % 2) {
            m_afterStandard = false;
            for (const Step& step : body.steps)
                step(*this);
        }
        return;
    }
    undo(before);
    setCount(body.countField, 1);
    writeLoopEnd();
    m_out.push_back(kLoop);
    body.countField = m_out.size();
    body.count = n - 1;
    putLe32(m_out, n - 1);
    body.start = m_out.size();
    body.levelBefore = out;
    replay(body);
    closeLoop(std::move(body));
}

void TapeEncoder::call(int targetBlock) {
    if (recording())
        record([targetBlock](TapeEncoder& e) { e.call(targetBlock); });
    flushPending();
    place();
    m_out.push_back(kCall);
    fixupAt(m_out.size(), m_out.size(), targetBlock);
    putLe32(m_out, 0);
    m_afterStandard = false;
}

void TapeEncoder::ret() {
    if (recording())
        record([](TapeEncoder& e) { e.ret(); });
    flushPending();
    place();
    m_out.push_back(kReturn);
    m_afterStandard = false;
}

void TapeEncoder::menu(const std::vector<std::pair<int, std::string>>& entries) {
    if (entries.empty())
        return;
    if (entries.size() == 1) {
        text(entries.front().second);
        return;
    }
    if (recording())
        record([entries](TapeEncoder& e) { e.menu(entries); });
    place();
    const std::size_t count = std::min<std::size_t>(entries.size(), 255);
    m_out.push_back(kText);
    m_out.push_back(std::uint8_t(count));
    const std::size_t base = m_out.size();
    for (std::size_t e = 0; e < count; ++e) {
        fixupAt(m_out.size(), base, entries[e].first);
        putLe32(m_out, 0);
        m_out.insert(m_out.end(), entries[e].second.begin(), entries[e].second.end());
        m_out.push_back(0);
    }
}

std::optional<std::vector<std::uint8_t>> TapeEncoder::finish(int blockCount, std::string* error) {
    // A pause at the very end still begins with the edge that ends the last pulse: a loader
    // measures that pulse by it. A standard block's player makes that edge itself.
    if (m_afterStandard)
        m_pending.reset();
    flushPending();
    std::vector<std::size_t> starts(std::size_t(std::max(blockCount, 0)) + 1, m_out.size());
    for (auto it = m_blockStarts.rbegin(); it != m_blockStarts.rend(); ++it)
        if (it->first >= 0 && it->first < blockCount && it->second != std::size_t(-1))
            starts[std::size_t(it->first)] = it->second;
    for (const Fixup& f : m_fixups) {
        const std::size_t target = f.target < 0 ? 0 : starts[std::size_t(std::min(f.target, blockCount))];
        const auto d = std::uint32_t(std::int32_t(std::int64_t(target) - std::int64_t(f.base)));
        for (int i = 0; i < 4; ++i)
            m_out[f.field + std::size_t(i)] = std::uint8_t(d >> (8 * i));
    }
    if (m_out.size() > m_options.maxStreamBytes) {
        if (error)
            *error = "the tape stream would be " + std::to_string(m_out.size()) + " bytes; at most " +
                     std::to_string(m_options.maxStreamBytes) + " are allowed";
        return std::nullopt;
    }
    return std::move(m_out);
}

} // namespace quillon
