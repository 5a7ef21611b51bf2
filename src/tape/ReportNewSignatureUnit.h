// ReportNewSignatureUnit: the report offered when a tape loader matches no known signature. The
// code around the loader's IN A,(0xFE) is shown as DEFB lines to send to the maintainers; the user
// may ignore that code for good ("ignoresignatures.list", 128-byte records, no header) or switch
// reports off ("NeverReport").
//
// This is the window-free part: the dump, its text and mail link, the ignore list, and what each
// way of leaving the dialog means.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

class BankedMemory;

inline constexpr std::size_t kSignatureDumpBytes = 128;
using SignatureDump = std::array<std::uint8_t, kSignatureDumpBytes>;

inline constexpr std::string_view kIgnoredSignaturesFile = "ignoresignatures.list";
// The setting that names the address reports are mailed to. There is none until the user sets
// it: the report is then only copied to the clipboard.
inline constexpr std::string_view kReportAddressSetting = "ReportAddress";

inline constexpr std::string_view kReportTitle = "Report New Tape Loader Signature";
inline constexpr std::string_view kReportMessage =
    "New unknown tape loader detected. Please report to the author of Quillon about it to add this loader "
    "info to signatures database to allow such type of loaders work faster in the next version of the "
    "Quillon. If you have time PLEASE send a e-mail, inserting information provided below to the text of "
    "your message.\r\n\r\nFound code could be not necessary to be recognized for speed-up tape loading. If "
    "you are sure just check \"Never Alert This Signature\" box to avoid showing this dialog for this code "
    "in future.";

// The 128 bytes the processor sees from address - 0x40 on (the address wraps at 0xFFFF).
SignatureDump signatureDump(const BankedMemory& memory, std::uint16_t address);

// The report: the mail address, the program's file text, the dump's start and the loader's
// address, sixteen DEFB lines and a line of dashes; lines end with CR LF.
std::string signatureReportText(std::string_view reportAddress, std::string_view fileText, std::uint16_t address,
                                const SignatureDump& dump);
// "mailto:" link with the subject and the text as its body (CR LF as %0D%0A, nothing else escaped).
std::string signatureMailLink(std::string_view reportAddress, std::string_view text);
// The report button: it copies the report and, with an address, opens a mail to it.
std::string reportButtonCaption(std::string_view reportAddress);
// What the user is told when no mail program took the report: it is on the clipboard, and where it
// should go (or that no address is set).
std::string reportOnClipboardText(std::string_view reportAddress);

// Whether the ignore list holds the dump (an absent file holds nothing; a short last record counts
// as none).
bool signatureIgnored(const std::filesystem::path& list, const SignatureDump& dump);
// Appends the dump; false when the file cannot be written.
bool ignoreSignature(const std::filesystem::path& list, const SignatureDump& dump);

// How the dialog was left, and what follows.
enum class ReportExit { Mail, Cancel, CloseBox };
struct ReportOutcome {
    // Negative: no more reports until the program ends.
    int result = 1;
    // "NeverReport" to write, when it is written at all.
    std::optional<int> neverReport;
};
ReportOutcome reportOutcome(ReportExit exit, bool neverReportTicked);

} // namespace quillon
