// Z80Tables: flag and timing tables of the processor, built at compile time.
//
// Timing entries are what the dispatcher adds to the event counter for one table step:
// T-states x Z80Machine::kTState plus the refresh count of the opcode fetch. Conditional
// instructions hold their not-taken time; the handler adds the rest when the condition holds.
#pragma once

#include <array>
#include <cstdint>

namespace quillon::z80 {

inline constexpr std::uint8_t kFlagC = 0x01;
inline constexpr std::uint8_t kFlagN = 0x02;
inline constexpr std::uint8_t kFlagPV = 0x04;
inline constexpr std::uint8_t kFlagX = 0x08;
inline constexpr std::uint8_t kFlagH = 0x10;
inline constexpr std::uint8_t kFlagY = 0x20;
inline constexpr std::uint8_t kFlagZ = 0x40;
inline constexpr std::uint8_t kFlagS = 0x80;
inline constexpr std::uint8_t kFlagsXY = kFlagX | kFlagY;

// The flags as a debugger shows them, bit 7 first.
struct FlagName {
    const char* name;
    std::uint8_t mask;
};
inline constexpr std::array<FlagName, 8> kFlagNames{{
    {"S", kFlagS},
    {"Z", kFlagZ},
    {"Y", kFlagY},
    {"H", kFlagH},
    {"X", kFlagX},
    {"P/V", kFlagPV},
    {"N", kFlagN},
    {"C", kFlagC},
}};

inline constexpr std::int64_t kT = std::int64_t{1} << 32;

constexpr bool evenParity(unsigned v) {
    unsigned ones = 0;
    for (; v; v >>= 1)
        ones += v & 1;
    return (ones & 1) == 0;
}

// S, Z, Y and X of a result byte.
inline constexpr auto kSZ53 = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v)
        t[v] = std::uint8_t((v & (kFlagS | kFlagsXY)) | (v == 0 ? kFlagZ : 0));
    return t;
}();

// S, Z, Y, X and even parity of a result byte.
inline constexpr auto kSZ53P = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v)
        t[v] = std::uint8_t(kSZ53[v] | (evenParity(v) ? kFlagPV : 0));
    return t;
}();

namespace detail {

constexpr std::int64_t entry(int tstates, int refresh = 1) {
    return tstates * kT + refresh;
}

// Unprefixed opcodes, Zilog timings; conditional forms hold the not-taken time. The CB and ED
// prefixes cost nothing here: their tables hold the whole instruction.
// clang-format off
inline constexpr std::uint8_t kMainT[256] = {
//  x0  x1  x2  x3  x4  x5  x6  x7  x8  x9  xA  xB  xC  xD  xE  xF
     4, 10,  7,  6,  4,  4,  7,  4,  4, 11,  7,  6,  4,  4,  7,  4,  // 0x
     8, 10,  7,  6,  4,  4,  7,  4, 12, 11,  7,  6,  4,  4,  7,  4,  // 1x  DJNZ 8 (+5)
     7, 10, 16,  6,  4,  4,  7,  4,  7, 11, 16,  6,  4,  4,  7,  4,  // 2x  JR cc 7 (+5)
     7, 10, 13,  6, 11, 11, 10,  4,  7, 11, 13,  6,  4,  4,  7,  4,  // 3x
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 4x
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 5x
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 6x
     7,  7,  7,  7,  7,  7,  4,  7,  4,  4,  4,  4,  4,  4,  7,  4,  // 7x  HALT 4 per pass
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 8x
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 9x
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // Ax
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // Bx
     5, 10, 10, 10, 10, 11,  7, 11,  5, 10, 10,  0, 10, 17,  7, 11,  // Cx  RET cc 5 (+6), CALL cc 10 (+7)
     5, 10, 10, 11, 10, 11,  7, 11,  5,  4, 10, 11, 10,  4,  7, 11,  // Dx  DD prefix 4
     5, 10, 10, 19, 10, 11,  7, 11,  5,  4, 10,  4, 10,  0,  7, 11,  // Ex
     5, 10, 10,  4, 10, 11,  7, 11,  5,  6, 10,  4, 10,  4,  7, 11,  // Fx  FD prefix 4
};
// clang-format on

constexpr int edTStates(int op) {
    const int lo = op & 7;
    if (op >= 0x40 && op < 0x80) {
        switch (lo) {
        case 0:
        case 1:
            return 12; // IN r,(C) / OUT (C),r
        case 2:
            return 15; // SBC HL,rr / ADC HL,rr
        case 3:
            return 20; // LD (nn),rr / LD rr,(nn)
        case 4:
            return 8; // NEG
        case 5:
            return 14; // RETN / RETI
        case 6:
            return 8; // IM n
        default:
            if (op == 0x67 || op == 0x6F)
                return 18;            // RRD, RLD
            return op < 0x60 ? 9 : 8; // LD I,A / LD R,A / LD A,I / LD A,R; ED 77, ED 7F
        }
    }
    if (op >= 0xA0 && op < 0xC0 && lo < 4)
        return 16; // block instructions, +5 per repeat
    return 8;      // no operation
}

constexpr int indexTStates(int op) {
    // Instruction total minus the 4 of the DD/FD prefix, for the forms that use IX or IY.
    switch (op) {
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39:
        return 11; // ADD IX,rr
    case 0x21:
        return 10; // LD IX,nn
    case 0x22:
    case 0x2A:
        return 16; // LD (nn),IX / LD IX,(nn)
    case 0x23:
    case 0x2B:
        return 6; // INC IX / DEC IX
    case 0x26:
    case 0x2E:
        return 7; // LD IXH,n / LD IXL,n
    case 0x34:
    case 0x35:
        return 19; // INC/DEC (IX+d)
    case 0x36:
        return 15; // LD (IX+d),n
    case 0xCB:
        return 4; // index CB table adds the rest
    case 0xE1:
        return 10; // POP IX
    case 0xE3:
        return 19; // EX (SP),IX
    case 0xE5:
        return 11; // PUSH IX
    case 0xE9:
        return 4; // JP (IX)
    case 0xF9:
        return 6; // LD SP,IX
    default:
        break;
    }
    const bool memoryForm =
        (op >= 0x40 && op < 0xC0 && op != 0x76) && (((op & 7) == 6) || (op >= 0x70 && op < 0x78));
    if (memoryForm)
        return 15; // LD r,(IX+d) / LD (IX+d),r / ALU A,(IX+d)
    if (op == 0xED)
        return 0; // the ED table holds the whole ED instruction
    return kMainT[op];
}

} // namespace detail

// Main dispatch: 512 entries, the upper half for cells with a breakpoint.
inline constexpr auto kMainTiming = [] {
    std::array<std::int64_t, 512> t{};
    for (int i = 0; i < 512; ++i)
        t[i] = detail::entry(detail::kMainT[i & 0xFF]);
    return t;
}();

// CB prefix: 8 for registers, 15 for (HL), BIT b,(HL) 12.
inline constexpr auto kCbTiming = [] {
    std::array<std::int64_t, 256> t{};
    for (int op = 0; op < 256; ++op) {
        const bool memory = (op & 7) == 6;
        const bool bit = (op & 0xC0) == 0x40;
        t[op] = detail::entry(memory ? (bit ? 12 : 15) : 8);
    }
    return t;
}();

// ED prefix: the whole instruction, ED byte included.
inline constexpr auto kEdTiming = [] {
    std::array<std::int64_t, 256> t{};
    for (int op = 0; op < 256; ++op)
        t[op] = detail::entry(detail::edTStates(op));
    return t;
}();

// DD and FD prefixes: the opcode after the prefix. The CB entry counts no refresh: the opcode
// after DD CB d is not an opcode fetch.
inline constexpr auto kIndexTiming = [] {
    std::array<std::int64_t, 256> t{};
    for (int op = 0; op < 256; ++op)
        t[op] = detail::entry(detail::indexTStates(op), op == 0xCB ? 0 : 1);
    return t;
}();

// DD CB d op and FD CB d op after the prefixes: 15, BIT 12 (totals 23 and 20).
inline constexpr auto kIndexCbTiming = [] {
    std::array<std::int64_t, 256> t{};
    for (int op = 0; op < 256; ++op)
        t[op] = detail::entry((op & 0xC0) == 0x40 ? 12 : 15);
    return t;
}();

} // namespace quillon::z80
