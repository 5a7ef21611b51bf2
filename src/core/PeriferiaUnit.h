// PeriferiaUnit: the I/O ports of the machine: the ULA (keyboard, EAR input, border, MIC,
// speaker), 128K paging at 0x7FFD, the AY-3-8912 ports, the Kempston and Fuller joysticks and the
// floating bus at 0xFF.
//
// Ports are decoded through two live tables of 256 handlers (IN and OUT) indexed by the low byte
// of the port. The machine starts with the exact set, which knows only the common full port
// numbers; the first access to any other port installs the partial set, which decodes by address
// bits like the hardware (A0 = 0: ULA; A0 = 1, A1 = 0: the 0xFD decoder), until the next reset.
#pragma once

#include "core/Quilunit.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace quillon {

// The EAR level of the tape deck, polled at every ULA read while a deck exists.
class TapeSignal {
  public:
    virtual bool earLevel(Z80Machine& machine) = 0;

  protected:
    ~TapeSignal() = default;
};

// What the sound generator hears from the ports, time-stamped at the current frame position.
class PortSound {
  public:
    virtual void speakerEdge(Z80Machine& machine, int oldLevel, int newLevel) = 0;
    // Before an AY data write: bring the sound up to now with the speaker unchanged.
    virtual void ayUpdate(Z80Machine& machine) = 0;
    virtual void ayWrite(int reg, std::uint8_t value) = 0;

  protected:
    ~PortSound() = default;
};

// Where the beam is: the line machinery's position within the frame, in T-states.
class BeamPosition {
  public:
    virtual int framePosition(const Z80Machine& machine) const = 0;

  protected:
    ~BeamPosition() = default;
};

// Joystick state bits (active low) in the byte after the keyboard matrix.
inline constexpr std::uint8_t kJoyRight = 0x01;
inline constexpr std::uint8_t kJoyLeft = 0x02;
inline constexpr std::uint8_t kJoyDown = 0x04;
inline constexpr std::uint8_t kJoyUp = 0x08;
inline constexpr std::uint8_t kJoyFire = 0x10;

class Peripherals final : public PortHandler {
  public:
    explicit Peripherals(BankedMemory& memory);
    Peripherals(const Peripherals&) = delete;
    Peripherals& operator=(const Peripherals&) = delete;

    std::uint8_t portIn(Z80Machine& machine, std::uint16_t port) override;
    void portOut(Z80Machine& machine, std::uint16_t port, std::uint8_t value) override;

    // Back to the exact decoding set (machine creation and reset).
    void restorePortTables();
    bool decodingSwitched() const { return m_switched; }

    void setTapeSignal(TapeSignal* tape) { m_tape = tape; }
    void setSound(PortSound* sound) { m_sound = sound; }
    void setBeam(const BeamPosition* beam) { m_beam = beam; }

    // Written by the UI thread while the machine runs, read by the ports: single bytes, relaxed.
    // Rows 0-7 of the keyboard matrix (byte i answers address line A(8 + i), first key bit 0,
    // pressed = 0), then the joystick byte (row 8).
    std::array<std::atomic<std::uint8_t>, 9> keys;
    std::atomic<std::uint8_t> fullerMask{0xFF};
    // Non-zero: port 0xFF reads 0xFF instead of the floating bus.
    std::atomic<std::uint8_t> floatingBusOff{0};

    void releaseAllKeys();
    std::uint8_t joystick() const { return keys[8].load(std::memory_order_relaxed); }

    // Set by the shell while the machine is parked: 0x7FFD writes are ignored on a 48K machine.
    bool model48 = false;

    // The ULA output latch.
    std::uint8_t border = 7;
    std::uint8_t mic = 0;
    std::uint8_t speaker = 0;

    // AY-3-8912: selected register (all 8 bits kept) and R0-R15 as last written.
    std::uint8_t ayRegister = 0;
    std::array<std::uint8_t, 16> ay{};

    // Set by a Kempston read: from then on the joystick no longer shows up on keys 1-5.
    bool joystickSeen = false;

  private:
    using InHandler = std::uint8_t (Peripherals::*)(Z80Machine&, std::uint16_t);
    using OutHandler = void (Peripherals::*)(Z80Machine&, std::uint16_t, std::uint8_t);
    struct PortSet {
        std::array<InHandler, 256> in;
        std::array<OutHandler, 256> out;
    };
    static const PortSet& exactSet();
    static const PortSet& partialSet();
    void installPartial();

    std::uint8_t inSwitch(Z80Machine& m, std::uint16_t port);
    void outSwitch(Z80Machine& m, std::uint16_t port, std::uint8_t value);
    std::uint8_t inUla(Z80Machine& m, std::uint16_t port);
    void outUla(Z80Machine& m, std::uint16_t port, std::uint8_t value);
    void outUlaAndPaging(Z80Machine& m, std::uint16_t port, std::uint8_t value);
    void outDecoder(Z80Machine& m, std::uint16_t port, std::uint8_t value);
    void outAySelect(Z80Machine& m, std::uint16_t port, std::uint8_t value);
    void outAyData(Z80Machine& m, std::uint16_t port, std::uint8_t value);
    void outNothing(Z80Machine& m, std::uint16_t port, std::uint8_t value);
    std::uint8_t inAy(Z80Machine& m, std::uint16_t port);
    std::uint8_t inAySelected(Z80Machine& m, std::uint16_t port);
    std::uint8_t inKempston(Z80Machine& m, std::uint16_t port);
    std::uint8_t inFuller(Z80Machine& m, std::uint16_t port);
    std::uint8_t inFloatingBus(Z80Machine& m, std::uint16_t port);
    void decode(Z80Machine& m, std::uint16_t port, std::uint8_t value);
    std::uint16_t decodeByLines(std::uint16_t port) const;

    BankedMemory& m_memory;
    TapeSignal* m_tape = nullptr;
    PortSound* m_sound = nullptr;
    const BeamPosition* m_beam = nullptr;
    std::array<InHandler, 256> m_in{};
    std::array<OutHandler, 256> m_out{};
    bool m_switched = false;
};

} // namespace quillon
