// FastLoadUnit: what the tape loader traps compute. The 13 known edge-waiting loops (signatures)
// and their scan, the edge accelerator that skips a loop's passes up to the next signal edge, the
// register results of the flash load of the ROM loader, and the delay-loop collapse.
//
// The deck (TapeUnit) decides when a trap fires and moves its tape clock; everything here is
// arithmetic on memory and registers, so it is tested on its own.
#pragma once

#include "core/MapMemBanXunit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace quillon {

// The register an edge loop counts its passes in, and which way.
enum class LoopCounter : std::uint8_t { UpB, DownB, UpE };

// Kind 2 mask codes: the byte and the next one (code 1), or the byte before and this one (code 2),
// hold an absolute address that must equal the first byte's address plus the signed 16-bit value
// formed by the two pattern bytes (a JP back into the loop).
inline constexpr std::uint8_t kMaskRelativeLow = 1;
inline constexpr std::uint8_t kMaskRelativeHigh = 2;

struct LoaderSignature {
    static constexpr int kMaxLength = 32;
    int number = 0;
    // 0 and 1 compare (memory AND mask) = pattern; 2 also knows the relative address codes.
    int kind = 0;
    std::array<std::uint8_t, kMaxLength> pattern{};
    std::array<std::uint8_t, kMaxLength> mask{};
    int length = 0;
    // Pattern bytes before DB FE (backward length) and after it (forward length).
    int backward = 0;
    int forward = 0;
    LoopCounter counter = LoopCounter::UpB;
    // T-states of one pass of the loop, the fixed figure the accelerator uses.
    int passTStates = 0;
};

inline constexpr int kLoaderSignatureCount = 13;
const std::array<LoaderSignature, kLoaderSignatureCount>& loaderSignatures();

// Signature cache of a memory cell (the cell of the address after IN A,(0xFE)): low byte of the
// counter word = signature number, high byte = miss counter.
inline constexpr std::uint8_t kSignatureUnknown = 0;
inline constexpr std::uint8_t kSignatureNone = 0x7F;

// The number (1-13) of the first signature whose code surrounds the IN A,(0xFE) that ends just
// before address, or 0. The scan compares the bytes after the instruction and the bytes before
// its opcode; the instruction itself is known.
int scanSignature(const BankedMemory& memory, std::uint16_t address);
// The re-check of a cached signature in RAM: the forward part, the instruction's two bytes and
// the backward part all match.
bool signatureStillMatches(const BankedMemory& memory, const LoaderSignature& signature,
                           std::uint16_t address);

// One accelerated pass of an edge loop: the counter's new value and how far the tape moves.
struct EdgeSkip {
    std::uint8_t counter = 0;
    std::int64_t tapeAdvance = 0;
};
// pulseLeft > 0: T-states until the current pulse of the signal may end. The loop needs
// pulseLeft / pass + 1 passes to get past it, unless its counter runs out first (then it stops one
// pass short of the time-out: an up counter at 0xFF, a down counter at 1).
EdgeSkip skipToEdge(LoopCounter counter, std::uint8_t value, int passTStates, std::int64_t pulseLeft);

// The ROM loader's state after a flash load of a block with `dataBytes` bytes between flag and
// checksum: the registers LD-BYTES leaves on success.
struct FlashLoadRegisters {
    std::uint16_t ix = 0;
    std::uint16_t hl = 0;
    std::uint16_t de = 0;
    std::uint16_t bc = 0;
    std::uint8_t a = 0;
    std::uint8_t f = 0;
    std::uint8_t border = 0;
};
FlashLoadRegisters flashLoadRegisters(std::uint16_t ix, std::uint16_t bc, std::uint32_t dataBytes,
                                      std::uint8_t checksum);

// LD-BYTES over a whole block at once: `block` is the flag, the data and the checksum, as on tape.
// A load writes the data from IX on (bytes aimed below 0x4000 are dropped, as the ROM cannot
// take them); a verify (carry clear in F' on entry) compares and writes nothing. The registers
// are those the ROM leaves: carry set on success; carry clear with IX at the first differing
// byte for a verify that differs, or after the data when the checksum is wrong.
struct FlashLoadResult {
    FlashLoadRegisters registers;
    bool success = false;
};
FlashLoadResult flashLoadBlock(BankedMemory& memory, std::span<const std::uint8_t> block, std::uint16_t ix,
                               std::uint16_t bc, bool verify);

// Where the ROM loader waits for the leader of a block, judged from the stack: the return stack
// pointer of LD-BYTES' caller (the word there is SA/LD-RET), or nothing. sp must lie in 0x4000 to
// 0xFFFC.
std::optional<std::uint16_t> flashReturnStack(const BankedMemory& memory, std::uint16_t sp);

// DJNZ $ and DEC r / JR NZ,$-1 run to the end at once.
// DJNZ to itself after its first pass, with `b` passes left: T-states of the rest of the loop.
constexpr std::int64_t djnzLoopTStates(int b) {
    return 13 * std::int64_t(b) - 5;
}
// The DEC instruction a JR NZ,-3 jumps back to: its register (0-7 in the B, C, D, E, H, L, (HL), A
// order of the opcode table), or nothing when the byte is no DEC.
std::optional<int> decRegister(std::uint8_t opcode);
// n passes left of DEC r (4 T-states) or DEC (HL) (11) and JR NZ (12 taken, 7 at the end).
constexpr std::int64_t decLoopTStates(int reg, int n) {
    return (reg == 6 ? 23 : 16) * std::int64_t(n) - 5;
}
// F after the last DEC of such a loop took its register from 1 to 0: Z and N set, carry kept.
constexpr std::uint8_t decLoopFlags(std::uint8_t f) {
    return std::uint8_t((f & 0x01) | 0x42);
}

} // namespace quillon
