// ReportNewSignatureUnit: the dump and its text (with the address wrapping), the mail link, the
// ignore list with a cut-off last record, and what each way of leaving the dialog means.
#include "tape/ReportNewSignatureUnit.h"

#include "core/MapMemBanXunit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace quillon {
namespace {

struct Memory {
    std::array<std::uint8_t, 0x4000> rom{};
    BankedMemory memory{rom, rom};
    Memory() {
        // Every RAM byte its address's low byte; the ROM reads 0xEE.
        for (unsigned a = 0x4000; a < 0x10000; ++a)
            memory.writeByte(std::uint16_t(a), std::uint8_t(a));
    }
};

TEST(ReportNewSignatureUnit, DumpAndItsText) {
    Memory m;
    m.memory.writeByte(0x7FFE, 0xDB); // IN A,(0xFE) just before the address
    m.memory.writeByte(0x7FFF, 0xFE);
    const SignatureDump dump = signatureDump(m.memory, 0x8000);
    EXPECT_EQ(dump[0], 0xC0);
    const std::string text = signatureReportText("someone@example.org", ": game.tzx", 0x8000, dump);
    EXPECT_EQ(text.substr(0, text.find("DEFB")),
              "mail-to: someone@example.org\r\nReport about new unknown signature.\r\nProgram title : game.tzx\r\n"
              "Signature dump from 7FC0 (found at 8000):\r\n");
    // Sixteen lines of eight; the IN instruction ends the eighth.
    std::vector<std::string> lines;
    for (std::size_t at = text.find("DEFB"); at != std::string::npos; at = text.find("DEFB", at + 1))
        lines.push_back(text.substr(at, text.find("\r\n", at) - at));
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "DEFB  0C0H, 0C1H, 0C2H, 0C3H, 0C4H, 0C5H, 0C6H, 0C7H");
    EXPECT_EQ(lines[7], "DEFB  0F8H, 0F9H, 0FAH, 0FBH, 0FCH, 0FDH, 0DBH, 0FEH");
    EXPECT_TRUE(text.ends_with("03FH\r\n" + std::string(48, '-') + "\r\n"));

    // Near the top of memory the dump wraps to the ROM at 0x0000.
    const SignatureDump wrapped = signatureDump(m.memory, 0xFFE0);
    EXPECT_EQ(wrapped[0], 0xA0);
    EXPECT_EQ(wrapped[95], 0xFF);
    EXPECT_EQ(wrapped[96], m.memory.readByte(0x0000));
    EXPECT_EQ(wrapped[127], m.memory.readByte(0x001F));
    EXPECT_NE(signatureReportText("a@b", "", 0xFFE0, wrapped).find("from FFA0 (found at FFE0):"), std::string::npos);

    EXPECT_EQ(signatureMailLink("a@b", "one\r\ntwo & three\r\n"),
              "mailto:a@b?subject=Report New Unknown Tape Loader For Quillon&body=one%0D%0Atwo & three%0D%0A");
}

TEST(ReportNewSignatureUnit, IgnoreList) {
    char pattern[] = "/tmp/quillon-report-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path list = std::filesystem::path(pattern) / "data" / "ignoresignatures.list";
    SignatureDump first{}, second{};
    first.fill(1);
    second.fill(2);
    EXPECT_FALSE(signatureIgnored(list, first)) << "no file: nothing ignored";
    ASSERT_TRUE(ignoreSignature(list, first));
    EXPECT_TRUE(signatureIgnored(list, first));
    EXPECT_FALSE(signatureIgnored(list, second));
    // A cut-off last record matches nothing; a record added after it is found.
    {
        std::ofstream out(list, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(second.data()), 60);
    }
    EXPECT_FALSE(signatureIgnored(list, second));
    ASSERT_TRUE(ignoreSignature(list, second));
    EXPECT_TRUE(signatureIgnored(list, second));
    EXPECT_EQ(std::filesystem::file_size(list), 3 * kSignatureDumpBytes);
    std::filesystem::remove_all(pattern);
}

TEST(ReportNewSignatureUnit, WaysOutOfTheDialog) {
    struct Case {
        ReportExit exit;
        bool neverTicked;
        int result;
        std::optional<int> neverReport;
    };
    const Case cases[] = {
        {ReportExit::Mail, false, 1, std::nullopt},     {ReportExit::Mail, true, 1, std::nullopt},
        {ReportExit::Cancel, false, 1, 0},              {ReportExit::Cancel, true, -1, 1},
        {ReportExit::CloseBox, false, -1, std::nullopt}, {ReportExit::CloseBox, true, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        const ReportOutcome outcome = reportOutcome(c.exit, c.neverTicked);
        EXPECT_EQ(outcome.result, c.result) << int(c.exit) << c.neverTicked;
        EXPECT_EQ(outcome.neverReport, c.neverReport) << int(c.exit) << c.neverTicked;
    }
}

} // namespace
} // namespace quillon
