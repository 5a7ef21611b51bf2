// SearchUnit: masked and case-insensitive searches with wrapping, the hex fields, block names,
// blocks wrapping at FFFFh, and the next differing row.
#include "debugger/SearchUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace quillon {
namespace {

// A flat 64K array behind MemoryAccess. The lambdas capture this, so the Memory must outlive any
// access it hands out.
struct Memory {
    std::array<std::uint8_t, 0x10000> bytes{};
    MemoryAccess access() {
        return {[this](std::uint16_t a) { return bytes[a]; }, [this](std::uint16_t a, std::uint8_t v) { bytes[a] = v; }};
    }
};

TEST(SearchUnit, PatternsMasksTextAndWrapping) {
    Memory m;
    const std::uint8_t code[] = {0x3E, 0x42, 0xC9};
    std::memcpy(&m.bytes[0x9000], code, 3);
    // This places LOAD at 7000h, Load at 7005h and load at 700Ah.
    std::memcpy(&m.bytes[0x7000], "LOAD Load load", 14);
    // LD A,n followed by RET for any n.
    SearchPattern ldRet = searchPatternFrom("3E 00 C9", "", "FF 00 FF", true);
    EXPECT_EQ(SearchMemory(ldRet, 0x0000, m.access()), std::optional<std::uint16_t>(0x9000));
    // From 9001h nothing matches until the search wraps round to 9000h.
    EXPECT_EQ(SearchMemory(ldRet, 0x9001, m.access()), std::optional<std::uint16_t>(0x9000)) << "wraps round";
    // With a full mask the pattern needs 00h where memory holds 42h, so nothing matches.
    ldRet.mask = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(SearchMemory(ldRet, 0, m.access()), std::nullopt);
    // Text without regard to case finds LOAD, Load and load; with regard to it only the bytes.
    const SearchPattern anyCase = searchPatternFrom("", "load", "", false);
    EXPECT_TRUE(anyCase.caseInsensitive);
    // 'L' + 32 = 'l', so upper-case LOAD at 7000h matches first.
    EXPECT_EQ(SearchMemory(anyCase, 0x6000, m.access()), std::optional<std::uint16_t>(0x7000));
    // 7000h is passed over, so Load at 7005h is next.
    EXPECT_EQ(SearchMemory(anyCase, 0x7001, m.access()), std::optional<std::uint16_t>(0x7005));
    const SearchPattern exact = searchPatternFrom("6C 6F 61 64", "load", "", true);
    // The exact bytes 6C 6F 61 64 match only the lower-case copy at 700Ah.
    EXPECT_EQ(SearchMemory(exact, 0x6000, m.access()), std::optional<std::uint16_t>(0x700A));
    // From FFFEh a 4-byte pattern runs over 0000h.
    m.bytes[0xFFFE] = 1;
    m.bytes[0xFFFF] = 2;
    m.bytes[0x0000] = 3;
    m.bytes[0x0001] = 4;
    // The pattern's bytes are read at FFFEh, FFFFh, 0000h and 0001h.
    EXPECT_EQ(SearchMemory(searchPatternFrom("01 02 03 04", "", "", true), 0xFFFE, m.access()),
              std::optional<std::uint16_t>(0xFFFE));
    EXPECT_EQ(SearchMemory(SearchPattern{}, 0, m.access()), std::nullopt);
}

TEST(SearchUnit, HexFieldsAndNames) {
    // Non-hex characters are dropped and letters raised before pairing.
    EXPECT_EQ(normalizedHexText("3e,00 xC9z"), "3E 00 C9 ");
    EXPECT_EQ(normalizedHexText("abc"), "AB C ");
    EXPECT_EQ(hexTextBytes("3E 00 C9 "), (std::vector<std::uint8_t>{0x3E, 0x00, 0xC9}));
    // Text without the trailing blank is normalized first, and the lone C becomes 0Ch.
    EXPECT_EQ(hexTextBytes("AB C"), (std::vector<std::uint8_t>{0xAB, 0x0C}));
    EXPECT_EQ(bytesHexText({0x6C, 0x6F}), "6C 6F ");
    EXPECT_EQ(memoryBlockFileName("8000", "BFFF"), "8000-BFFF.mem");
    EXPECT_EQ(startAddressFromFileName("8000-BFFF.mem"), std::optional<std::uint16_t>(0x8000));
    EXPECT_EQ(startAddressFromFileName("c0De-x.mem"), std::optional<std::uint16_t>(0xC0DE));
    EXPECT_EQ(startAddressFromFileName("8000_BFFF.mem"), std::nullopt);
    EXPECT_EQ(startAddressFromFileName("80G0-1.mem"), std::nullopt);
}

TEST(SearchUnit, BlocksWrapAndDifferences) {
    Memory m;
    // Each byte equals the low byte of its address, so expected values read straight off the
    // address.
    for (unsigned a = 0; a < 0x10000; ++a)
        m.bytes[a] = std::uint8_t(a);
    // 20h bytes from FFF0h run to FFFFh and then wrap to 0000h through 000Fh.
    const auto block = readMemoryBlock(0xFFF0, 0x20, m.access());
    ASSERT_EQ(block.size(), 0x20u);
    EXPECT_EQ(block[0], 0xF0);
    EXPECT_EQ(block[0x0F], 0xFF);
    EXPECT_EQ(block[0x10], 0x00);
    EXPECT_EQ(block[0x1F], 0x0F);

    struct Bounds {
        std::uint16_t from, to;
        std::uint32_t length;
    };
    // The cases are a plain block, a wrapping block, the whole space and a single byte. Each is
    // checked both ways through blockLength and blockEnd.
    for (const Bounds& b : {Bounds{0x8000, 0xBFFF, 0x4000}, Bounds{0xFFF0, 0x000F, 0x20}, Bounds{0x0000, 0xFFFF, 0x10000},
                            Bounds{0x1234, 0x1234, 1}}) {
        EXPECT_EQ(blockLength(b.from, b.to), b.length) << std::hex << b.from << "-" << b.to;
        EXPECT_EQ(blockEnd(b.from, b.length), b.to) << std::hex << b.from << "+" << b.length;
    }

    // 24 bytes make three rows, identical to memory at 8000h.
    std::vector<std::uint8_t> file = readMemoryBlock(0x8000, 24, m.access());
    EXPECT_EQ(nextDifferentRow(file, 0x8000, 0, m.access()), std::nullopt);
    // Offset 20 lies in row 20 / 8 = 2.
    file[20] ^= 0xFF; // row 2
    EXPECT_EQ(nextDifferentRow(file, 0x8000, 0, m.access()), std::optional<std::size_t>(2));
    // Starting after row 2, the search checks rows 0, 1 and then 2.
    EXPECT_EQ(nextDifferentRow(file, 0x8000, 2, m.access()), std::optional<std::size_t>(2)) << "wraps to itself";
    writeMemoryBlock(0x8000, file, m.access());
    EXPECT_EQ(m.bytes[0x8014], std::uint8_t(0x14 ^ 0xFF));
    // After the write, memory holds the file, so no row differs.
    EXPECT_EQ(nextDifferentRow(file, 0x8000, 0, m.access()), std::nullopt);
}

} // namespace
} // namespace quillon
