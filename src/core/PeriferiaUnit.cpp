// PeriferiaUnit: the I/O ports of the machine.
#include "core/PeriferiaUnit.h"

namespace quillon {

namespace {

// Kempston right, left, down, up, fire become Fuller bits 3, 2, 1, 0, 7 (the port is active low).
constexpr std::uint8_t kFullerTable[32] = {0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09, 0x05,
                                           0x0D, 0x03, 0x0B, 0x07, 0x0F, 0x80, 0x88, 0x84, 0x8C, 0x82, 0x8A,
                                           0x86, 0x8E, 0x81, 0x89, 0x85, 0x8D, 0x83, 0x8B, 0x87, 0x8F};

constexpr int kLineTStates = 224;
// The screen's 192 lines are lines 65-256 of the frame; within a line the ULA fetches the
// display for 128 T-states from T-state 48, in groups of 8: bitmap, attribute, bitmap, attribute
// (two columns) and four idle T-states.
constexpr int kFirstScreenLine = 65;
constexpr int kFetchStart = 48;
constexpr int kFetchEnd = 176;

} // namespace

Peripherals::Peripherals(BankedMemory& memory) : m_memory(memory) {
    releaseAllKeys();
    restorePortTables();
}

void Peripherals::releaseAllKeys() {
    for (auto& row : keys)
        row.store(0xFF, std::memory_order_relaxed);
}

const Peripherals::PortSet& Peripherals::exactSet() {
    static const PortSet set = [] {
        PortSet s;
        s.in.fill(&Peripherals::inSwitch);
        s.out.fill(&Peripherals::outSwitch);
        s.in[0x1F] = &Peripherals::inKempston;
        s.out[0x3F] = &Peripherals::outAySelect;
        s.out[0x5F] = &Peripherals::outAyData;
        s.in[0x6F] = &Peripherals::inAySelected;
        s.in[0x7F] = &Peripherals::inFuller;
        s.in[0xFD] = &Peripherals::inAy;
        s.out[0xFD] = &Peripherals::outDecoder;
        s.in[0xFE] = &Peripherals::inUla;
        s.out[0xFE] = &Peripherals::outUla;
        s.in[0xFF] = &Peripherals::inFloatingBus;
        return s;
    }();
    return set;
}

const Peripherals::PortSet& Peripherals::partialSet() {
    static const PortSet set = [] {
        PortSet s;
        for (int x = 0; x < 256; ++x) {
            if ((x & 1) == 0) {
                // A0 = 0: the ULA answers every even port.
                s.in[x] = &Peripherals::inUla;
                s.out[x] = &Peripherals::outUla;
            } else if ((x & 2) == 0) {
                s.in[x] = &Peripherals::inAy;
                s.out[x] = &Peripherals::outDecoder;
            } else {
                s.in[x] = &Peripherals::inAy;
                s.out[x] = &Peripherals::outNothing;
            }
        }
        s.in[0x1F] = &Peripherals::inKempston;
        s.out[0xFC] = &Peripherals::outUlaAndPaging;
        s.in[0xFF] = &Peripherals::inFloatingBus;
        s.out[0xFF] = &Peripherals::outNothing;
        return s;
    }();
    return set;
}

void Peripherals::restorePortTables() {
    m_in = exactSet().in;
    m_out = exactSet().out;
    m_switched = false;
}

void Peripherals::installPartial() {
    m_in = partialSet().in;
    m_out = partialSet().out;
    m_switched = true;
}

std::uint8_t Peripherals::portIn(Z80Machine& machine, std::uint16_t port) {
    return (this->*m_in[port & 0xFF])(machine, port);
}

void Peripherals::portOut(Z80Machine& machine, std::uint16_t port, std::uint8_t value) {
    (this->*m_out[port & 0xFF])(machine, port, value);
}

std::uint8_t Peripherals::inSwitch(Z80Machine& m, std::uint16_t port) {
    installPartial();
    return portIn(m, port);
}

void Peripherals::outSwitch(Z80Machine& m, std::uint16_t port, std::uint8_t value) {
    installPartial();
    portOut(m, port, value);
}

std::uint8_t Peripherals::inUla(Z80Machine& m, std::uint16_t port) {
    std::uint8_t b = 0xFF;
    if (port == 0xF7FE && !joystickSeen) {
        // The joystick shows up on keys 1 (left), 2 (right), 3 (down), 4 (up) and 5 (fire).
        const std::uint8_t j = joystick();
        b = std::uint8_t((j & 0xFC) | 0xE0 | ((j << 1) & 2) | ((j >> 1) & 1));
    }
    for (int line = 0; line < 8; ++line)
        if (!(port & (0x100 << line)))
            b &= keys[line].load(std::memory_order_relaxed);
    b |= 0xA0;
    if (m_tape && !m_tape->earLevel(m))
        b &= 0xBF;
    else
        b |= 0x40;
    return b;
}

void Peripherals::outUla(Z80Machine& m, std::uint16_t, std::uint8_t value) {
    border = value & 7;
    mic = (value >> 3) & 1;
    const std::uint8_t level = (value >> 4) & 1;
    if (level != speaker) {
        const std::uint8_t old = speaker;
        speaker = level;
        if (m_sound)
            m_sound->speakerEdge(m, old, level);
    }
}

// Low byte 0xFC has A0 = 0 and A1 = 0: the ULA and the 128K's decoder both answer.
void Peripherals::outUlaAndPaging(Z80Machine& m, std::uint16_t port, std::uint8_t value) {
    outUla(m, 0x00FE, value);
    decode(m, (port & 0x8000) ? decodeByLines(port) : std::uint16_t(0x7FFD), value);
}

void Peripherals::outNothing(Z80Machine&, std::uint16_t, std::uint8_t) {}

// The 128K decodes by address lines alone (A1 = 0 here): A15 = 0 pages memory, A15 = A14 = 1
// selects an AY register, A15 = 1 and A14 = 0 writes AY data. A 48K machine has no paging
// port, so its add-on AY takes the A15 = 0 ports as data.
std::uint16_t Peripherals::decodeByLines(std::uint16_t port) const {
    if (!(port & 0x8000))
        return model48 ? 0xBFFD : 0x7FFD;
    return (port & 0x4000) ? 0xFFFD : 0xBFFD;
}

void Peripherals::outDecoder(Z80Machine& m, std::uint16_t port, std::uint8_t value) {
    if (!m_switched) {
        if (port == 0x7FFD || port == 0xBFFD || port == 0xFFFD) {
            decode(m, port, value);
            return;
        }
        installPartial();
    }
    decode(m, decodeByLines(port), value);
}

void Peripherals::outAySelect(Z80Machine& m, std::uint16_t, std::uint8_t value) {
    outDecoder(m, 0xFFFD, value);
}

void Peripherals::outAyData(Z80Machine& m, std::uint16_t, std::uint8_t value) {
    outDecoder(m, 0xBFFD, value);
}

void Peripherals::decode(Z80Machine& m, std::uint16_t port, std::uint8_t value) {
    if (port == 0x7FFD) {
        // Bits 5-7 have no effect: this machine has no paging lock.
        if (model48)
            return;
        m_memory.setRamBank(value & 7);
        m_memory.setRom((value >> 4) & 1);
        m_memory.setScreen((value >> 3) & 1);
    } else if (port == 0xFFFD) {
        ayRegister = value;
    } else {
        if (m_sound)
            m_sound->ayUpdate(m);
        ay[ayRegister & 15] = value;
        if (m_sound)
            m_sound->ayWrite(ayRegister & 15, value);
    }
}

std::uint8_t Peripherals::inAy(Z80Machine& m, std::uint16_t port) {
    return port == 0xFFFD ? inAySelected(m, port) : 0xFF;
}

std::uint8_t Peripherals::inAySelected(Z80Machine&, std::uint16_t) {
    const int n = ayRegister & 15;
    if (n < 15)
        return ay[n];
    return (ay[7] & 0x80) ? ay[15] : 0xFF;
}

std::uint8_t Peripherals::inKempston(Z80Machine&, std::uint16_t) {
    joystickSeen = true;
    return std::uint8_t(~joystick());
}

std::uint8_t Peripherals::inFuller(Z80Machine&, std::uint16_t) {
    const int k = ~joystick() & 0x1F;
    return std::uint8_t(~kFullerTable[k] & fullerMask.load(std::memory_order_relaxed));
}

std::uint8_t Peripherals::inFloatingBus(Z80Machine& m, std::uint16_t) {
    if (floatingBusOff.load(std::memory_order_relaxed) || !m_beam)
        return 0xFF;
    const int position = m_beam->framePosition(m);
    if (position < 0)
        return 0xFF;
    const int line = position / kLineTStates;
    const int t = position % kLineTStates;
    if (line < kFirstScreenLine || line >= kFirstScreenLine + 192 || t < kFetchStart || t >= kFetchEnd)
        return 0xFF;
    const int phase = (t - kFetchStart) & 7;
    if (phase >= 4)
        return 0xFF;
    const int y = line - kFirstScreenLine;
    const int column = ((t - kFetchStart) >> 3) * 2 + (phase >> 1);
    const MemoryCell* screen = m_memory.screenCells();
    if (phase & 1)
        return screen[attributeLineOffset(y) + std::size_t(column)].value;
    return screen[screenLineOffset(y) + std::size_t(column)].value;
}

} // namespace quillon
