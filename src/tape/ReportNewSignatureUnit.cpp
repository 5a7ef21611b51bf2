// ReportNewSignatureUnit: the dump, its text, the ignore list.
#include "tape/ReportNewSignatureUnit.h"

#include "core/HexText.h"
#include "core/MapMemBanXunit.h"

#include <cstdio>
#include <fstream>

namespace quillon {

namespace {

} // namespace

SignatureDump signatureDump(const BankedMemory& memory, std::uint16_t address) {
    SignatureDump dump{};
    const std::uint16_t start = std::uint16_t(address - 0x40);
    for (std::size_t i = 0; i < dump.size(); ++i)
        dump[i] = memory.readByte(std::uint16_t(start + i));
    return dump;
}

std::string signatureReportText(std::string_view reportAddress, std::string_view fileText, std::uint16_t address,
                                const SignatureDump& dump) {
    std::string text = "mail-to: " + std::string(reportAddress) + "\r\n";
    text += "Report about new unknown signature.\r\n";
    text += "Program title " + std::string(fileText) + "\r\n";
    text += "Signature dump from " + hexText(std::uint16_t(address - 0x40), 4) + " (found at " + hexText(address, 4) + "):";
    for (std::size_t line = 0; line < dump.size() / 8; ++line) {
        text += "\r\nDEFB ";
        for (std::size_t i = 0; i < 8; ++i) {
            if (i > 0)
                text += ",";
            text += " 0" + hexText(dump[line * 8 + i], 2) + "H";
        }
    }
    text += "\r\n" + std::string(48, '-') + "\r\n";
    return text;
}

std::string signatureMailLink(std::string_view reportAddress, std::string_view text) {
    std::string body;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            body += "%0D%0A";
            ++i;
        } else {
            body += text[i];
        }
    }
    return "mailto:" + std::string(reportAddress) + "?subject=Report New Unknown Tape Loader For Quillon&body=" + body;
}

std::string reportButtonCaption(std::string_view reportAddress) {
    if (reportAddress.empty())
        return "Copy to clipboard";
    return "Copy to clipboard and send e-mail to " + std::string(reportAddress);
}

std::string reportOnClipboardText(std::string_view reportAddress) {
    if (reportAddress.empty())
        return "The report is on the clipboard. No address to mail it to is set (the setting \"" +
               std::string(kReportAddressSetting) + "\").";
    return "No mail program opened. The report is on the clipboard: paste it into a mail to " +
           std::string(reportAddress) + ".";
}

bool signatureIgnored(const std::filesystem::path& list, const SignatureDump& dump) {
    std::ifstream in(list, std::ios::binary);
    if (!in)
        return false;
    SignatureDump record{};
    while (in.read(reinterpret_cast<char*>(record.data()), std::streamsize(record.size()))) {
        if (record == dump)
            return true;
    }
    return false;
}

bool ignoreSignature(const std::filesystem::path& list, const SignatureDump& dump) {
    std::error_code ec;
    if (list.has_parent_path())
        std::filesystem::create_directories(list.parent_path(), ec);
    // A short last record (a write cut off earlier) is left as it is: it matches nothing, and new
    // records still start at a multiple of 128 after it only when it is whole; so it is padded.
    const std::uintmax_t size = std::filesystem::exists(list, ec) ? std::filesystem::file_size(list, ec) : 0;
    std::ofstream out(list, std::ios::binary | std::ios::app);
    if (!out)
        return false;
    if (const std::uintmax_t rest = size % kSignatureDumpBytes; rest != 0)
        out.write(std::string(kSignatureDumpBytes - rest, '\0').data(), std::streamsize(kSignatureDumpBytes - rest));
    out.write(reinterpret_cast<const char*>(dump.data()), std::streamsize(dump.size()));
    return bool(out);
}

ReportOutcome reportOutcome(ReportExit exit, bool neverReportTicked) {
    switch (exit) {
    case ReportExit::Mail:
        return {1, std::nullopt};
    case ReportExit::Cancel:
        return {neverReportTicked ? -1 : 1, neverReportTicked ? 1 : 0};
    case ReportExit::CloseBox:
        break;
    }
    return {-1, std::nullopt};
}

} // namespace quillon
