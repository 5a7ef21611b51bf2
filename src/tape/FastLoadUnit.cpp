// FastLoadUnit: loader signatures, edge acceleration and flash-load results.
#include "tape/FastLoadUnit.h"

#include <cassert>
#include <string_view>

namespace quillon {

namespace {

constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A signature written as its code: "XX" compares the byte, ".." skips it, "XX:MM" compares
// under the mask MM (in kind 2, MM 01 and 02 are the relative address codes).
constexpr LoaderSignature makeSignature(int number, int kind, std::string_view code, LoopCounter counter,
                                        int passTStates) {
    LoaderSignature s;
    s.number = number;
    s.kind = kind;
    s.counter = counter;
    s.passTStates = passTStates;
    int inAt = -1;
    std::size_t i = 0;
    while (i < code.size()) {
        if (code[i] == ' ') {
            ++i;
            continue;
        }
        std::uint8_t pattern = 0, mask = 0xFF;
        if (code[i] == '.') {
            mask = 0;
        } else {
            pattern = std::uint8_t(hexDigit(code[i]) << 4 | hexDigit(code[i + 1]));
        }
        i += 2;
        if (i < code.size() && code[i] == ':') {
            mask = std::uint8_t(hexDigit(code[i + 1]) << 4 | hexDigit(code[i + 2]));
            i += 3;
        }
        if (pattern == 0xFE && s.length > 0 && s.pattern[std::size_t(s.length - 1)] == 0xDB && inAt < 0)
            inAt = s.length - 1;
        s.pattern[std::size_t(s.length)] = pattern;
        s.mask[std::size_t(s.length)] = mask;
        ++s.length;
    }
    s.backward = inAt;
    s.forward = s.length - inAt - 2;
    return s;
}

// clang-format off
constexpr std::array<LoaderSignature, kLoaderSignatureCount> kSignatures = {
    //            no. kind code                                                                             counter             T per pass
    makeSignature( 1, 0, "04 C8 3E 7F DB FE 1F D0 A9 E6 20 28 F3",                                          LoopCounter::UpB,   59),
    makeSignature( 2, 0, "04 C8 3E 7F DB FE 1F A9 E6 20 28 F4",                                             LoopCounter::UpB,   54),
    makeSignature( 3, 1, "04 20 03 C3 .. .. DB FE 1F C8 A9 E6 20 28 F1",                                    LoopCounter::UpB,   59),
    makeSignature( 4, 1, "04 20 0A .. .. .. .. .. .. .. .. .. DB FE 1F C8 A9 E6 20 28 EA",                  LoopCounter::UpB,   59),
    makeSignature( 5, 1, "04 C8 3E 7F DB FE 1F 00 A9 E6 20 28 F3",                                          LoopCounter::UpB,   58),
    makeSignature( 6, 1, "04 20 03 .. .. .. DB FE 1F C8 A9 E6 20 28 F1",                                    LoopCounter::UpB,   59),
    makeSignature( 7, 1, "3A .. .. 4F 3E 7F DB FE E6 40 A9 28 0E 2A .. .. 2C 22 .. .. 79 2F E6 40 32 .. .. 10 E3:E3",
                                                                                                            LoopCounter::DownB, 71),
    makeSignature( 8, 0, "3E 7F DB FE E6 40 A9 28 09 1C 79 2F E6 40 4F 10 EF",                              LoopCounter::DownB, 73),
    makeSignature( 9, 0, "04 C8 3E 7F DB FE 1F A7 A9 E6 20 28 F3",                                          LoopCounter::UpB,   65),
    makeSignature(10, 0, "04 C8 3E 7F DB FE A9 E6 40 28 F5",                                                LoopCounter::UpB,   57),
    makeSignature(11, 0, "04 C8 3E 7F DB FE 1F D0 A9 E6 40 28 F5",                                          LoopCounter::UpB,   66),
    makeSignature(12, 2, "1C C8 DB FE E6 40 BA CA F8:01 FF:02",                                             LoopCounter::UpE,   41),
    makeSignature(13, 0, "04 C8 00 00 00 DB FE 1F A9 E6 20 28 F3",                                          LoopCounter::UpB,   57),
};
// clang-format on

constexpr bool tableIsSound() {
    for (const LoaderSignature& s : kSignatures) {
        if (s.backward < 0 || s.forward < 0 || s.pattern[std::size_t(s.backward)] != 0xDB ||
            s.pattern[std::size_t(s.backward + 1)] != 0xFE)
            return false;
        for (int i = 0; i < s.length; ++i) {
            const std::uint8_t m = s.mask[std::size_t(i)];
            if (s.kind == 2 && m == kMaskRelativeLow &&
                (i + 1 >= s.length || s.mask[std::size_t(i + 1)] != kMaskRelativeHigh))
                return false;
            if ((s.kind != 2 || (m != kMaskRelativeLow && m != kMaskRelativeHigh)) &&
                (s.pattern[std::size_t(i)] & m) != s.pattern[std::size_t(i)])
                return false;
        }
    }
    return true;
}
static_assert(tableIsSound(), "every signature holds DB FE and patterns that fit their masks");

// The relative address check of a kind 2 pair whose low byte is pattern byte `low` at `address`.
bool relativeAddressMatches(const BankedMemory& memory, const LoaderSignature& s, int low,
                            std::uint16_t address) {
    const auto offset = std::int16_t(s.pattern[std::size_t(low)] | s.pattern[std::size_t(low + 1)] << 8);
    return memory.readWord(address) == std::uint16_t(address + offset);
}

bool byteMatches(const BankedMemory& memory, const LoaderSignature& s, int index, std::uint16_t address) {
    const std::uint8_t m = s.mask[std::size_t(index)];
    if (s.kind == 2 && m == kMaskRelativeLow)
        return relativeAddressMatches(memory, s, index, address);
    if (s.kind == 2 && m == kMaskRelativeHigh)
        return index > 0 && relativeAddressMatches(memory, s, index - 1, std::uint16_t(address - 1));
    return (memory.readByte(address) & m) == s.pattern[std::size_t(index)];
}

// address: the address after the IN A,(0xFE); the instruction sits at address - 2.
bool matches(const BankedMemory& memory, const LoaderSignature& s, std::uint16_t address,
             bool withInstruction) {
    const int in = s.backward;
    for (int i = 0; i < s.forward; ++i)
        if (!byteMatches(memory, s, in + 2 + i, std::uint16_t(address + i)))
            return false;
    if (withInstruction && (memory.readByte(std::uint16_t(address - 2)) != 0xDB ||
                            memory.readByte(std::uint16_t(address - 1)) != 0xFE))
        return false;
    for (int i = 0; i < s.backward; ++i)
        if (!byteMatches(memory, s, in - 1 - i, std::uint16_t(address - 3 - i)))
            return false;
    return true;
}

} // namespace

const std::array<LoaderSignature, kLoaderSignatureCount>& loaderSignatures() {
    return kSignatures;
}

int scanSignature(const BankedMemory& memory, std::uint16_t address) {
    for (const LoaderSignature& s : kSignatures)
        if (matches(memory, s, address, false))
            return s.number;
    return 0;
}

bool signatureStillMatches(const BankedMemory& memory, const LoaderSignature& signature,
                           std::uint16_t address) {
    return matches(memory, signature, address, true);
}

EdgeSkip skipToEdge(LoopCounter counter, std::uint8_t value, int passTStates, std::int64_t pulseLeft) {
    const std::int64_t pass = passTStates;
    const std::int64_t passes = pass >= pulseLeft ? 1 : pulseLeft / pass + 1;
    EdgeSkip skip;
    if (counter == LoopCounter::DownB) {
        // DJNZ: the loop times out after `value` passes (256 from 0).
        const int limit = value == 0 ? 256 : value;
        if (passes >= limit) {
            skip.counter = 1;
            skip.tapeAdvance = (limit - 1) * pass;
        } else {
            skip.counter = std::uint8_t(value - passes);
            skip.tapeAdvance = passes * pass;
        }
        return skip;
    }
    // INC r; RET Z: the loop times out when the counter wraps to 0.
    const int limit = 256 - value;
    if (passes >= limit) {
        skip.counter = 0xFF;
        skip.tapeAdvance = (limit - 1) * pass;
    } else {
        skip.counter = std::uint8_t(value + passes);
        skip.tapeAdvance = passes * pass;
    }
    return skip;
}

FlashLoadRegisters flashLoadRegisters(std::uint16_t ix, std::uint16_t bc, std::uint32_t dataBytes,
                                      std::uint8_t checksum) {
    FlashLoadRegisters r;
    r.ix = std::uint16_t(ix + dataBytes);
    r.hl = checksum;
    r.de = 0;
    // C carries the loader's edge state and border; it ends as the last edge left it.
    const auto c = std::uint8_t(~(std::uint8_t(bc) ^ 3));
    r.bc = std::uint16_t(0xD0 << 8 | c);
    r.a = std::uint8_t((c & 7) | 8);
    r.border = r.a & 7;
    r.f = 0x01;
    return r;
}

namespace {

// S, Z and bits 5 and 3 of F after an 8-bit result r.
std::uint8_t resultFlags(std::uint8_t r) {
    std::uint8_t f = std::uint8_t(r & 0xA8);
    if (r == 0)
        f |= 0x40;
    return f;
}

bool evenParity(std::uint8_t v) {
    v ^= std::uint8_t(v >> 4);
    v ^= std::uint8_t(v >> 2);
    v ^= std::uint8_t(v >> 1);
    return (v & 1) == 0;
}

} // namespace

FlashLoadResult flashLoadBlock(BankedMemory& memory, std::span<const std::uint8_t> block, std::uint16_t ix,
                               std::uint16_t bc, bool verify) {
    assert(block.size() >= 2);
    const auto dataBytes = std::uint32_t(block.size() - 2);
    const std::uint8_t checksum = block.back();
    FlashLoadResult result;
    FlashLoadRegisters& r = result.registers;
    r = flashLoadRegisters(ix, bc, dataBytes, checksum);
    // H collects the XOR of every byte read, the flag first.
    std::uint8_t parity = block[0];
    for (std::uint32_t i = 0; i < dataBytes; ++i) {
        const auto address = std::uint16_t(ix + i);
        const std::uint8_t byte = block[1 + i];
        parity ^= byte;
        if (!verify) {
            if (address >= 0x4000)
                memory.writeByte(address, byte);
            continue;
        }
        const auto differs = std::uint8_t(memory.readByte(address) ^ byte);
        if (differs) {
            // LD-VERIFY: LD A,(IX+0); XOR L; RET NZ.
            r.ix = address;
            r.de = std::uint16_t(dataBytes - i);
            r.hl = std::uint16_t(parity << 8 | byte);
            r.a = differs;
            r.f = std::uint8_t(resultFlags(differs) | (evenParity(differs) ? 0x04 : 0));
            return result;
        }
    }
    parity ^= checksum;
    if (parity != 0) {
        // LD A,H; CP 01h; RET: carry only when the XOR of all bytes is 0.
        const auto diff = std::uint8_t(parity - 1);
        r.hl = std::uint16_t(parity << 8 | checksum);
        r.a = parity;
        r.f = std::uint8_t(resultFlags(diff) | ((parity ^ 1 ^ diff) & 0x10) |
                           (((parity ^ 1) & (parity ^ diff) & 0x80) ? 0x04 : 0) | 0x02);
        return result;
    }
    result.success = true;
    return result;
}

std::optional<std::uint16_t> flashReturnStack(const BankedMemory& memory, std::uint16_t sp) {
    if (sp < 0x4000 || sp > 0xFFFC)
        return std::nullopt;
    const std::uint16_t top = memory.readWord(sp);
    // Called from LD-START (0x056C) or from LD-EDGE-2 (0x05E3) within LD-LEADER (0x057B).
    if (top == 0x056F)
        return std::uint16_t(sp + 2);
    if (top == 0x05E6 && memory.readWord(std::uint16_t(sp + 2)) == 0x057E)
        return std::uint16_t(sp + 4);
    return std::nullopt;
}

std::optional<int> decRegister(std::uint8_t opcode) {
    if ((opcode & 0xC7) != 0x05)
        return std::nullopt;
    return (opcode >> 3) & 7;
}

} // namespace quillon
