// HeadlessRunner: the machine from the command line, without a display.
#include "headless/HeadlessRunner.h"

#include "assembler/AsmUnit.h"
#include "core/HexText.h"
#include "headless/PngWriter.h"
#include "headless/WavWriter.h"
#include "input/KeybRemapFrameUnit.h"
#include "machine/MainZXS.h"
#include "machine/RunReport.h"
#include "snapshot/OpenUnit.h"
#include "tape/TapeSnapshot.h"
#include "tape/TapeUnit.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>

namespace quillon {

namespace {

// Accepts the text only when std::from_chars consumes all of it as a base-10 int within [min,
// max]; on any failure *value is left unchanged. An empty string, a leading '+', spaces or a
// trailing unit all fail.
bool parseInt(std::string_view text, int min, int max, int* value) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
        return false;
    *value = v;
    return true;
}

// Only the exact lowercase words "on" and "off" are accepted; anything else, including "ON" or
// "1", produces an error naming the option.
bool parseSwitch(const char* option, const std::string& text, bool* value, std::string* error) {
    if (text == "on" || text == "off") {
        *value = text == "on";
        return true;
    }
    *error = std::string(option) + " must be on or off, not '" + text + "'";
    return false;
}

// A number in decimal, or in hex after "0x" or "$".
bool parseNumber(std::string_view text, unsigned max, unsigned* value) {
    // The base is chosen from the prefix before parsing: "0x1F" or "$1F" both give 31 in base 16,
    // and "31" gives 31 in base 10.
    int base = 10;
    // The size checks keep a bare "0x" or "$" from being stripped to nothing. Such a bare prefix
    // is then parsed in base 10 and fails at the 'x' or '$'.
    if (text.size() > 2 && (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")) {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 1 && text[0] == '$') {
        text.remove_prefix(1);
        base = 16;
    }
    unsigned long v = 0;
    // Parsing into unsigned long means a leading '-' is rejected by from_chars rather than
    // wrapping around.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    // The text.empty() test covers an empty input. A trailing character such as "12k" fails the
    // end check, and v > max enforces the caller's ceiling.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max)
        return false;
    *value = unsigned(v);
    return true;
}

// "ADDR" (the current paging) or "BANK:ADDR" with ADDR an offset 0-3FFF in the bank or the
// address C000-FFFF at which the bank is paged in.
bool parsePlace(const std::string& option, std::string_view text, MemoryPlace* place, std::string* error) {
    // Only the first colon splits bank from address. Without a colon the whole text is the
    // address, read with the current paging.
    const std::size_t colon = text.find(':');
    unsigned address = 0;
    const std::string_view addressText = colon == std::string_view::npos ? text : text.substr(colon + 1);
    // The address is parsed with an unlimited ceiling and compared with 0xFFFF afterwards. That
    // way an out-of-range number gets this specific message, not a generic parse failure.
    if (!parseNumber(addressText, 0xFFFFFFFF, &address) || address > 0xFFFF) {
        *error =
            option + ": the address must be 0-65535 (0x0000-0xFFFF), not '" + std::string(addressText) + "'";
        return false;
    }
    if (colon == std::string_view::npos) {
        *place = {kCurrentPaging, std::uint16_t(address)};
        return true;
    }
    unsigned bank = 0;
    // A bank part goes through the same number syntax, so "0x5:C000" and "5:C000" are equal. Only
    // banks 0-7 pass.
    if (!parseNumber(text.substr(0, colon), 0xFFFFFFFF, &bank) || bank > 7) {
        *error = option + ": the RAM bank must be 0-7, not '" + std::string(text.substr(0, colon)) + "'";
        return false;
    }
    // Inside a bank, 0x4000-0xBFFF is neither an offset nor the C000 window, so it is refused. For
    // example, "5:8000" fails, while "5:0010" and "5:C010" are both accepted.
    if (address >= 0x4000 && address < 0xC000) {
        *error =
            option + ": in a bank the address is an offset 0-3FFF or C000-FFFF, not " + hexText(address, 4);
        return false;
    }
    *place = {int(bank), std::uint16_t(address & 0x3FFF)};
    return true;
}

// "PLACE=BYTE[,BYTE...]".
bool parseBytesAt(const std::string& option, const std::string& value, MemoryPlace* place,
                  std::vector<std::uint8_t>* bytes, std::string* error) {
    // The text is split at the first '=': the left part is the place and the right part is the
    // byte list. For example, "$8000=1,0xFF" gives place 0x8000 with the current paging and bytes
    // {1, 255}.
    const std::size_t eq = value.find('=');
    if (eq == std::string::npos) {
        *error = option + " must be [BANK:]ADDR=BYTE, not '" + value + "'";
        return false;
    }
    if (!parsePlace(option, std::string_view(value).substr(0, eq), place, error))
        return false;
    std::string_view rest = std::string_view(value).substr(eq + 1);
    // Each pass takes the text up to the next comma as one byte. An empty item, as in "=1,,2" or a
    // trailing comma, fails parseNumber and ends the whole parse with an error.
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        unsigned byte = 0;
        if (!parseNumber(item, 0xFF, &byte)) {
            *error = option + ": a byte must be 0-255, not '" + std::string(item) + "'";
            return false;
        }
        // Bytes are appended to the caller's vector, which is never cleared here. After an early
        // error it may already hold the bytes parsed before the bad item.
        bytes->push_back(std::uint8_t(byte));
        if (comma == std::string_view::npos)
            return true;
        rest.remove_prefix(comma + 1);
    }
}

// One command-line option. name is written without the leading "--". takesValue decides whether
// "=VALUE" is required or forbidden. help is printed right after "--name" or "--name=". apply
// stores the value into the options, or sets the error text and returns false.
struct OptionDef {
    const char* name;
    bool takesValue;
    const char* help;
    std::function<bool(HeadlessOptions&, const std::string&, std::string*)> apply;
};

// The table is built once on first use and returned by reference. Its order is the order of the
// help text, and parseHeadlessOptions scans it linearly by name.
const std::vector<OptionDef>& optionDefs() {
    static const std::vector<OptionDef> defs = {
        {"rom", true,
         "PATH  ROM image: 16 KB (48K only) or 32 KB (128K editor ROM, then 48K ROM);\n"
         "        default: SPECTRUM.ROM in the program's directory",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             if (v.empty()) {
                 *e = "--rom needs a path";
                 return false;
             }
             o.rom = v;
             return true;
         }},
        {"model", true, "48|128  the machine (default 128 with a 32 KB ROM, 48 with a 16 KB one)",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             if (v != "48" && v != "128") {
                 *e = "--model must be 48 or 128, not '" + v + "'";
                 return false;
             }
             o.model = v == "48" ? 48 : 128;
             return true;
         }},
        {"frames", true, "N  emulated frames to run (default 250); running out of them is success",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             // The value is written straight into o.frames. framesGiven records that it came from
             // the command line, so that --max-frames can be refused alongside it and a limit
             // counts as success.
             if (!parseInt(v, 1, 100000000, &o.frames)) {
                 *e = "--frames must be a whole number from 1 to 100000000, not '" + v + "'";
                 return false;
             }
             o.framesGiven = true;
             return true;
         }},
        {"max-frames", true,
         "N  the limit of a run that a condition is to end: running out of it is exit\n"
         "        status 3 (default with an --until option and no --frames: 250)",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             int n = 0;
             if (!parseInt(v, 1, 100000000, &n)) {
                 *e = "--max-frames must be a whole number from 1 to 100000000, not '" + v + "'";
                 return false;
             }
             // maxFrames being set, not its value, is what later makes running out of frames exit
             // status 3.
             o.maxFrames = n;
             return true;
         }},
        {"until-pc", true,
         "ADDR[:COUNT]  stop when the processor is about to run the instruction at ADDR (as\n"
         "        paged at the start) for the COUNT-th time (1-32767, default 1); exact",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             const std::size_t colon = v.find(':');
             unsigned address = 0, count = 1;
             // When there is no colon, substr(0, npos) takes the whole value as the address and
             // the count stays 1.
             const std::string addressText = v.substr(0, colon);
             if (!parseNumber(addressText, 0xFFFFFFFF, &address) || address > 0xFFFF) {
                 *e = "--until-pc: the address must be 0-65535 (0x0000-0xFFFF), not '" + addressText + "'";
                 return false;
             }
             // A colon followed by nothing, as in "0x8000:", fails here because parseNumber
             // rejects empty text.
             if (colon != std::string::npos &&
                 !parseNumber(std::string_view(v).substr(colon + 1), 0x7FFF, &count)) {
                 *e = "--until-pc: the pass count must be 1-32767, not '" + v.substr(colon + 1) + "'";
                 return false;
             }
             // parseNumber accepts 0, so a pass count of 0 needs this separate check to keep the
             // range 1-32767.
             if (count == 0) {
                 *e = "--until-pc: the pass count must be 1-32767, not 0";
                 return false;
             }
             // The label stores the option as typed, so a report can name the exact condition that
             // stopped the run. Repeated --until-pc options accumulate.
             o.script.untilPc.push_back({"--until-pc=" + v, std::uint16_t(address), count});
             return true;
         }},
        {"until-text", true,
         "REGEX  stop at the first frame start at which a row of the screen, read as text\n"
         "        through the ROM's character set without trailing spaces, matches the\n"
         "        ECMAScript regular expression",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             // When compileScreenPattern fails, it fills *e with its own reason, which is then
             // prefixed with the option name.
             auto regex = compileScreenPattern(v, e);
             if (!regex) {
                 *e = "--until-text: " + *e;
                 return false;
             }
             o.script.untilText.push_back({"--until-text=" + v, v, std::move(*regex)});
             return true;
         }},
        {"until-memory", true,
         "[BANK:]ADDR=BYTE  stop at the first frame start at which the byte holds this value",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             MemoryCondition c;
             std::vector<std::uint8_t> bytes;
             if (!parseBytesAt("--until-memory", v, &c.place, &bytes, e))
                 return false;
             // parseBytesAt accepts a list, but a memory condition compares a single byte.
             // "ADDR=1,2" is therefore refused here.
             if (bytes.size() != 1) {
                 *e = "--until-memory takes one byte: [BANK:]ADDR=BYTE, not '" + v + "'";
                 return false;
             }
             c.label = "--until-memory=" + v;
             c.value = bytes[0];
             o.script.untilMemory.push_back(std::move(c));
             return true;
         }},
        {"asm", true,
         "SOURCE  assemble the Z80 source file into memory once the machine and FILE are set\n"
         "        up, before --poke and the run; may repeat, in order. Messages go to stderr as\n"
         "        SOURCE:LINE: message; an error in any source is exit status 2, nothing run",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             if (v.empty()) {
                 *e = "--asm needs a path";
                 return false;
             }
             o.asmFiles.emplace_back(v);
             return true;
         }},
        {"poke", true,
         "[BANK:]ADDR=BYTE[,BYTE...]  write bytes before the run (after FILE is opened):\n"
         "        at ADDR as paged, or in RAM bank 0-7 (128K) at an offset 0-3FFF or C000-FFFF",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             ScriptPoke p;
             if (!parseBytesAt("--poke", v, &p.place, &p.bytes, e))
                 return false;
             // Only the plain-address form is checked for ROM. A BANK:ADDR place always names a
             // RAM bank, so it passes whatever its offset.
             if (p.place.bank == kCurrentPaging && p.place.address < 0x4000) {
                 *e = "--poke: " + hexText(p.place.address, 4) + " is in ROM; pokes go to RAM";
                 return false;
             }
             o.script.pokes.push_back(std::move(p));
             return true;
         }},
        {"keys-at", true,
         "FRAME:TEXT  type TEXT (the syntax of --type) from frame FRAME on, counted from\n"
         "        the run's start (its first frame start is 1), without waiting for the ROM;\n"
         "        may repeat, in time order",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             const std::size_t colon = v.find(':');
             unsigned frame = 0;
             // The frame must be present and numeric. Whether the frames of repeated --keys-at
             // options are in time order is not checked in this parser.
             if (colon == std::string::npos ||
                 !parseNumber(std::string_view(v).substr(0, colon), 100000000, &frame)) {
                 *e = "--keys-at must be FRAME:TEXT with FRAME a whole number, not '" + v + "'";
                 return false;
             }
             auto strokes = parseTypedText(std::string_view(v).substr(colon + 1), e);
             if (!strokes) {
                 *e = "--keys-at=" + v + ": " + *e;
                 return false;
             }
             // Text that parses but yields no keystrokes, such as "150:", is refused rather than
             // adding an empty entry.
             if (strokes->empty()) {
                 *e = "--keys-at=" + v + ": no keys to type";
                 return false;
             }
             o.script.keys.push_back({frame, std::move(*strokes)});
             return true;
         }},
        {"hold", true, "FRAMES  how long each typed key is held (1-1000, default 3)",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             int n = 0;
             if (!parseInt(v, 1, 1000, &n)) {
                 *e = "--hold must be a whole number of frames from 1 to 1000, not '" + v + "'";
                 return false;
             }
             o.holdFrames = n;
             return true;
         }},
        {"auto-scroll", false,
         "  the ROM never stops at \"scroll?\": its scroll counter (SCR_CT, 23692) is kept\n"
         "        from running out at every frame start",
         [](HeadlessOptions& o, const std::string&, std::string*) {
             o.script.autoScroll = true;
             return true;
         }},
        {"border", true, "N  border size of pictures in pixels: 0, 8, 16, 24, 32 or 40 (default 32)",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             int b = 0;
             // Values 0-40 pass only when they are multiples of 8. For example, 12 is refused and
             // 40 is accepted.
             if (!parseInt(v, 0, 40, &b) || b % 8 != 0) {
                 *e = "--border must be 0, 8, 16, 24, 32 or 40, not '" + v + "'";
                 return false;
             }
             o.border = b;
             return true;
         }},
        {"screenshot", true, "PATH.png  the last frame with its border at 1:1",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             if (v.empty()) {
                 *e = "--screenshot needs a path";
                 return false;
             }
             o.screenshot = v;
             return true;
         }},
        {"wav", true, "PATH  the sound of the run, 16-bit stereo at 44100 Hz, as heard at 100 % speed",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             if (v.empty()) {
                 *e = "--wav needs a path";
                 return false;
             }
             o.wav = v;
             return true;
         }},
        {"dump-ram", true, "PATH  the 65536 bytes the Z80 sees at the end",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             if (v.empty()) {
                 *e = "--dump-ram needs a path";
                 return false;
             }
             o.dumpRam = v;
             return true;
         }},
        {"screen-text", false, "  print the screen as text at the end, 24 rows without trailing spaces",
         [](HeadlessOptions& o, const std::string&, std::string*) {
             o.screenText = true;
             return true;
         }},
        {"json", true,
         "PATH  write a JSON report at the end: stop reason, frames, T-states, registers,\n"
         "        paging, border, screen text, SHA-256 of the screen and of RAM, tape position.\n"
         "        Output paths: - is the standard output; a file is replaced only once complete",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             if (v.empty()) {
                 *e = "--json needs a path";
                 return false;
             }
             o.json = v;
             return true;
         }},
        {"print-state", false, "  registers and machine state after the run, one KEY=VALUE per line",
         [](HeadlessOptions& o, const std::string&, std::string*) {
             o.printState = true;
             return true;
         }},
        {"type", true,
         "TEXT  keys to type once the ROM is ready, each held 3 frames (--hold) and released 3:\n"
         "        letters, digits and space are their keys (capitals add Caps Shift); symbols\n"
         "        type Symbol Shift with their key (\" is Symbol Shift + P); {Enter}, {Caps Shift},\n"
         "        {Symbol Shift} or any Spectrum key name in braces, {A+B} presses keys together.\n"
         "        The 48K editor takes keywords as single keys: --type='10 P\"HI\"{Enter}R{Enter}'",
         [](HeadlessOptions& o, const std::string& v, std::string*) {
             o.type = v;
             return true;
         }},
        {"refresh", true,
         "MODE  which frames are drawn: maximum (every one, the default), normal (50 per host\n"
         "        second at the given speed), slower or rare",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             // The matching index, 0-3, is stored, and runHeadless converts it with
             // RefreshMode(index). The array order therefore defines which mode each word selects.
             static const char* kModes[] = {"maximum", "normal", "slower", "rare"};
             for (int m = 0; m < 4; ++m) {
                 if (v == kModes[m]) {
                     o.refresh = m;
                     return true;
                 }
             }
             *e = "--refresh must be maximum, normal, slower or rare, not '" + v + "'";
             return false;
         }},
        {"speed", true,
         "PERCENT  emulated speed for frame skipping: 50, 70, 100, 150, 200, 300, 400, 500, 600,\n"
         "        700 or 800 (default 100); the run itself is never paced",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             static const int kSpeeds[] = {50, 70, 100, 150, 200, 300, 400, 500, 600, 700, 800};
             int percent = 0;
             // The text must first be a whole number from 1 to 1000 and then equal one of the
             // listed speeds. Both a non-number and an unlisted number, such as 120, reach the
             // same error.
             if (parseInt(v, 1, 1000, &percent))
                 for (int s : kSpeeds)
                     if (s == percent) {
                         o.speedPercent = percent;
                         return true;
                     }
             *e = "--speed must be one of 50, 70, 100, 150, 200, 300, 400, 500, 600, 700, 800; not '" + v +
                  "'";
             return false;
         }},
        {"save", true,
         "PATH  save the final state: .qsn by the program, other extensions (.z80, .sna) by\n"
         "        the plug-in that claims them",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             if (v.empty()) {
                 *e = "--save needs a path";
                 return false;
             }
             o.save = v;
             return true;
         }},
        {"autoload", false,
         "  type the tape's load command once the ROM is ready: LOAD \"\" and Enter, or Enter on\n"
         "        the 128K menu (its Tape Loader); the tape then plays by itself",
         [](HeadlessOptions& o, const std::string&, std::string*) {
             o.autoload = true;
             return true;
         }},
        {"fast-load", true,
         "on|off  run flat out while a tape block plays, skip known edge loops (default on)",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             // Both tape switches share parseSwitch, so their values are exactly on or off.
             return parseSwitch("--fast-load", v, &o.fastLoad, e);
         }},
        {"flash-load", true, "on|off  the ROM loader takes tape blocks at once (default on)",
         [](HeadlessOptions& o, const std::string& v, std::string* e) {
             return parseSwitch("--flash-load", v, &o.flashLoad, e);
         }},
        {"bench", false, "  print the frames per second and emulated MHz of the run",
         [](HeadlessOptions& o, const std::string&, std::string*) {
             o.bench = true;
             return true;
         }},
        {"help", false, "  this text",
         [](HeadlessOptions& o, const std::string&, std::string*) {
             o.help = true;
             return true;
         }},
    };
    return defs;
}

// An output file: "-" is the standard output; anything else goes through writeWholeFile (a
// file replaced whole or not at all, a link followed, a device or a pipe written as it stands).
bool writeOutput(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::ostream& out,
                 std::string* error) {
    // A path of exactly "-" writes the bytes to the given stream and flushes it, so a failed write
    // is seen in the stream state before returning.
    if (path == "-") {
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.flush();
        if (!out) {
            *error = "Cannot write the standard output.";
            return false;
        }
        return true;
    }
    // Every other path is left to writeWholeFile, which also reports its own error text.
    return writeWholeFile(path, bytes, error);
}

// Writes one KEY=VALUE line per item in a fixed order. The 16-bit registers come first as four hex
// digits; BORDER, FRAMES, TSTATE and the paging values are written in decimal. Readers split each
// line at the first '='.
void printState(Spectrum& s, std::ostream& out) {
    const Z80Registers r = s.machine().registers();
    // Primed registers are listed with a trailing underscore, as in AF_, so that each key is a
    // plain word.
    const struct {
        const char* name;
        unsigned value;
    } words[] = {{"AF", r.af},   {"BC", r.bc},   {"DE", r.de}, {"HL", r.hl}, {"AF_", r.af2}, {"BC_", r.bc2},
                 {"DE_", r.de2}, {"HL_", r.hl2}, {"IX", r.ix}, {"IY", r.iy}, {"SP", r.sp},   {"PC", r.pc}};
    for (const auto& w : words)
        out << w.name << '=' << hexText(w.value, 4) << '\n';
    out << "I=" << hexText(r.i, 2) << '\n';
    out << "R=" << hexText(r.r, 2) << '\n';
    // IM, IFF1 and IFF2 are written as a single hex digit each.
    out << "IM=" << hexText(r.im, 1) << '\n';
    out << "IFF1=" << hexText(r.iff1, 1) << '\n';
    out << "IFF2=" << hexText(r.iff2, 1) << '\n';
    out << "BORDER=" << int(s.ports().border) << '\n';
    out << "FRAMES=" << s.video().frameNumber() << '\n';
    // TSTATE is the position within the current frame, not a total since the run started.
    out << "TSTATE=" << s.video().framePosition(s.machine()) << '\n';
    out << "MODEL=" << (s.is48k() ? 48 : 128) << '\n';
    out << "ROM=" << s.memory().rom() << '\n';
    out << "RAMBANK=" << s.memory().ramBank() << '\n';
    out << "SCREEN=" << s.memory().screen() << '\n';
}

// Assembles a source into the machine as the editor's compile command does; every message goes to
// err as "SOURCE:LINE: message". False when the file could not be read or did not assemble.
bool assembleSource(Spectrum& spectrum, const std::filesystem::path& path, std::ostream& err) {
    // A file that cannot be read is reported with the option name and stops before any assembly.
    std::string error;
    const std::optional<DecodedSource> source = readSourceFile(path, &error);
    if (!source) {
        err << "quillon-headless: --asm: " << error << '\n';
        return false;
    }
    std::vector<AsmMessage> messages;
    // The source text is converted to the assembler's byte form and assembled straight into the
    // machine's memory. Messages are collected whether or not the assembly succeeds.
    const bool assembled = Assembler().compile(assemblerBytes(source->text), spectrum.memory(), messages);
    for (const AsmMessage& m : messages) {
        if (m.line > 0)
            err << path.string() << ':' << m.line << ": " << utf8FromText(fromWindows1251(m.message)) << '\n';
    }
    return assembled;
}

} // namespace

// The option list in the help text is generated from the option table. Each help string begins
// with its value placeholder or with two spaces, so "--rom=" followed by "PATH  ROM image…" reads
// as "--rom=PATH  ROM image…".
std::string headlessHelp() {
    std::string text =
        "Usage: quillon-headless [OPTION]... [FILE]\n"
        "Runs the Spectrum without a display, flat out, and writes what it saw.\n"
        "FILE is a snapshot (.qsn, .z80, .sna), a tape or a .zip archive, opened before the run.\n\n";
    for (const OptionDef& def : optionDefs()) {
        text += "  --";
        text += def.name;
        text += def.takesValue ? "=" : "";
        text += def.help;
        text += '\n';
    }
    text += "\nThe first stop condition met ends the run; --until-pc is exact, the others are checked\n"
            "at every frame start. Numbers are decimal, or hex after 0x or $.\n"
            "\nExit status: 0 a stop condition was met or --frames ran out; 1 the run failed;\n"
            "2 bad usage or a source that did not assemble (nothing was run); 3 --max-frames ran\n"
            "out before a stop condition was met.\n";
    return text;
}

// Arguments are applied in order. Single-valued options are overwritten by a later repeat, and
// list options such as --poke or --keys-at accumulate.
std::optional<HeadlessOptions> parseHeadlessOptions(const std::vector<std::string>& args,
                                                    std::string* error) {
    HeadlessOptions options;
    for (const std::string& arg : args) {
        // Anything not starting with "--" is taken as the file, including a lone "-". A second
        // such argument is an error.
        if (arg.rfind("--", 0) != 0) {
            if (options.file) {
                *error = "only one file can be opened; '" + arg + "' is a second (see --help)";
                return std::nullopt;
            }
            options.file = arg;
            continue;
        }
        const std::size_t eq = arg.find('=');
        // The name lies between "--" and the first '='. For example, "--frames=300" gives the name
        // "frames" and the value "300", and "--bench" gives "bench" with no value.
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const OptionDef* def = nullptr;
        for (const OptionDef& s : optionDefs())
            if (name == s.name)
                def = &s;
        // A bare "--" gives an empty name, which matches no option and is reported as unknown.
        if (!def) {
            *error = "unknown option '--" + name + "' (see --help)";
            return std::nullopt;
        }
        if (def->takesValue && eq == std::string::npos) {
            *error = "--" + name + " needs a value: --" + name + "=...";
            return std::nullopt;
        }
        if (!def->takesValue && eq != std::string::npos) {
            *error = "--" + name + " takes no value";
            return std::nullopt;
        }
        // A flag is passed an empty string. An option that takes a value gets everything after the
        // first '=', which may itself contain '=' or be empty.
        if (!def->apply(options, eq == std::string::npos ? std::string() : arg.substr(eq + 1), error))
            return std::nullopt;
    }
    // This exclusion is checked only after every argument, so the order of --frames and
    // --max-frames does not matter.
    if (options.framesGiven && options.maxFrames) {
        *error = "--frames and --max-frames exclude each other: --frames runs a fixed length, --max-frames "
                 "limits a run that a condition ends";
        return std::nullopt;
    }
    return options;
}

// The run happens in a fixed order. First the ROM is loaded, the model is checked and --type is
// parsed. Then the machine, plug-ins and tape deck are built, FILE is opened, the script is
// validated, sources are assembled and typing is queued. Only then does the emulation run.
// Afterwards the outputs are written in this order: wav, screenshot, RAM dump, save, JSON, state,
// screen text, bench. The first output that fails returns at once, and the later ones are not
// written.
int runHeadless(const HeadlessOptions& options, std::ostream& out, std::ostream& err) {
    std::string error;
    std::optional<RomImage> rom;
    if (options.rom) {
        rom = loadRomImage(*options.rom, &error);
    } else {
        const auto path = programDirectory() / kDefaultRomName;
        // Without --rom, the default image must exist in the program's directory; otherwise the
        // run fails with status 1.
        if (!std::filesystem::exists(path)) {
            err << kMsgRomNotFound << '\n';
            return kExitFailure;
        }
        rom = loadRomImage(path, &error);
    }
    if (!rom) {
        err << error << '\n';
        return kExitFailure;
    }
    // Asking for the 128K model with a 16 KB image is a usage error, status 2, not a run failure.
    if (options.model == 128 && rom->is16k) {
        err << "quillon-headless: --model=128 needs a 32 KB ROM image; this one is 16 KB\n";
        return kExitUsage;
    }
    std::vector<KeyStroke> strokes;
    if (!options.type.empty()) {
        // The --type text is parsed before any machine is built, so a syntax error in it costs
        // nothing to report.
        auto parsed = parseTypedText(options.type, &error);
        if (!parsed) {
            err << "quillon-headless: --type: " << error << '\n';
            return kExitUsage;
        }
        strokes = std::move(*parsed);
    }

    // A copy of the parsed script is used, so that --hold can override the typing timing without
    // changing the caller's options.
    RunScript script = options.script;
    if (options.holdFrames)
        script.timing.holdFrames = *options.holdFrames;
    const bool conditions =
        !script.untilPc.empty() || !script.untilMemory.empty() || !script.untilText.empty();
    // Without --frames, a run that conditions are to end has a limit, and running out of it fails.
    const bool limitFails = options.maxFrames || (conditions && !options.framesGiven);
    // --max-frames, when set, replaces --frames as the limit handed to the script. The two cannot
    // both come from the command line.
    const int frames = options.maxFrames ? *options.maxFrames : options.frames;
    script.frameLimit = std::uint32_t(frames);

    Spectrum spectrum(*rom);
    // A 32 KB image run as the 48K model is switched into 48K mode here. A 16 KB image already
    // gives a 48K machine.
    if (options.model == 48 && !rom->is16k)
        spectrum.setSpectrum48();
    PluginHost plugins;
    // Plug-ins are scanned from --plugin directory when given, else from the program's directory.
    // Loading and saving other formats depends on what this scan finds.
    plugins.scan(options.pluginDirectory ? *options.pluginDirectory : programDirectory());
    MachineTapeHost tapeHost(spectrum);
    tapeHost.setFastLoad(options.fastLoad);
    tapeHost.setFlashLoad(options.flashLoad);
    TapeDeck deck(spectrum, tapeHost);
    spectrum.setTapeDeck(&deck);
    TapeSnapshotExtras extras(deck);
    // FILE is opened into the already-built machine, so any paging or model state it brings is in
    // place before validateScript and the pokes.
    if (options.file && !openIntoMachine(spectrum, plugins, extras, *options.file, {}, &error)) {
        err << kMsgLoadFailed << ' ' << error << '\n';
        return kExitFailure;
    }
    // What depends on the machine (banks, the key timeline) is checked before anything runs.
    if (!validateScript(script, spectrum, &error)) {
        err << "quillon-headless: " << error << '\n';
        return kExitUsage;
    }
    for (const std::filesystem::path& source : options.asmFiles) {
        if (!assembleSource(spectrum, source, err))
            return kExitUsage;
    }
    if (options.autoload) {
        // The tape loader keys are put in front of any --type strokes, so the load command is
        // typed first and the user's text follows it.
        auto keys = spectrum.tapeLoaderKeys();
        strokes.insert(strokes.begin(), keys.begin(), keys.end());
    }
    const bool typing = !strokes.empty();
    // No start frame is passed, so the typer chooses when to begin rather than starting at a fixed
    // frame. The script's timing, including --hold, applies to every stroke.
    if (typing)
        spectrum.typer().type(std::move(strokes), std::nullopt, script.timing);
    spectrum.video().setRefreshMode(RefreshMode(options.refresh));
    // The CPU speed scales 3500 by the percentage. For example, 150 % gives 3500 × 150 / 100 =
    // 5250, and 50 % gives 1750.
    spectrum.video().setCpuSpeed(3500 * options.speedPercent / 100);

    // The sound at 44100 Hz, one frame of it at each frame boundary.
    SoundGenerator generator;
    GeneratorLink sound(generator, spectrum.video());
    WavWriter wav;
    bool wavFailed = false;
    if (options.wav) {
        // A wav path of "-" is opened as /dev/stdout, since the writer needs a path rather than a
        // stream.
        if (!wav.open(*options.wav == "-" ? std::filesystem::path("/dev/stdout") : *options.wav, 44100,
                      &error)) {
            err << error << '\n';
            return kExitFailure;
        }
        generator.configure({16, 44100});
        generator.startFrame(true);
        // On a machine reset the generator reloads its AY state from the ports, so the sound
        // follows the reset chip.
        sound.onReset = [&] { generator.reloadAy(spectrum.ports().ay); };
        sound.onFrame = [&] {
            // The first failed append sets wavFailed and keeps its error; later frames skip
            // appending. The generator is still restarted for each frame, and the failure is
            // reported once the run ends.
            if (!wavFailed && !wav.append(generator.endFrame(), &error))
                wavFailed = true;
            generator.startFrame(true);
        };
        spectrum.setSound(&sound);
        // Called after the link is installed, so the generator starts from the machine's current
        // sound state, which may have been restored from FILE.
        spectrum.reloadSound();
    }

    const auto start = std::chrono::steady_clock::now();
    // Only runScript is timed; setup before it and output after it are not included in the bench
    // figures.
    const RunOutcome outcome = runScript(spectrum, script);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool limitReached = outcome.reason == StopReason::Limit;
    // Any stop other than the frame limit exits 0. The limit exits 3 only when limitFails is set.
    const int status = limitReached && limitFails ? kExitLimit : kExitSuccess;

    // A plain run must have typed all it was given.
    if (typing && limitReached && !limitFails) {
        const auto end = spectrum.typer().endFrame();
        if (!end) {
            err << "quillon-headless: the ROM did not become ready for typing within " << frames
                << " frames\n";
            return kExitFailure;
        }
        // An end frame beyond the run means the text was cut off; the message gives the --frames
        // value needed to finish it.
        if (*end > std::uint32_t(frames)) {
            err << "quillon-headless: the typed text needs --frames=" << *end << " or more\n";
            return kExitUsage;
        }
    }

    // A failure during the run or while finishing the file abandons the wav output and returns
    // status 1 before any other output is written.
    if (options.wav && (wavFailed || !wav.finish(&error))) {
        wav.abandon();
        err << error << '\n';
        return kExitFailure;
    }
    if (options.screenshot) {
        const int b = options.border;
        ScreenPicture picture;
        // The picture is the 256×192 screen plus the border on each side. For example, the default
        // border of 32 gives 320×256 and a border of 0 gives 256×192.
        picture.setGeometry(256 + 2 * b, 192 + 2 * b, b);
        picture.takeChanges(spectrum.video());
        std::vector<std::uint32_t> pixels(std::size_t(picture.width()) * std::size_t(picture.height()));
        picture.paint(spectrum.video(), pixels.data(), picture.width(),
                      {0, 0, picture.width(), picture.height()});
        const auto png = encodePng(pixels.data(), picture.width(), picture.height());
        if (!png) {
            err << "Cannot make the picture for '" << options.screenshot->string() << "'.\n";
            return kExitFailure;
        }
        if (!writeOutput(*options.screenshot, *png, out, &error)) {
            err << error << '\n';
            return kExitFailure;
        }
    }
    if (options.dumpRam) {
        std::vector<std::uint8_t> ram(0x10000);
        // Each byte is read through readByte, so the dump is the 64 KB the Z80 sees with the final
        // paging, ROM included, and not the raw RAM banks.
        for (unsigned a = 0; a < 0x10000; ++a)
            ram[a] = spectrum.memory().readByte(std::uint16_t(a));
        if (!writeOutput(*options.dumpRam, ram, out, &error)) {
            err << error << '\n';
            return kExitFailure;
        }
    }
    // The final state is saved after the picture and RAM dump. Which format is used follows the
    // path's extension and the plug-ins scanned earlier.
    if (options.save && !saveSnapshotFile(spectrum, plugins, extras, *options.save, &error)) {
        err << error << '\n';
        return kExitFailure;
    }
    if (options.json) {
        static constexpr const char* kReasons[] = {"frames", "pc", "memory", "text"};
        RunReportHead head;
        // The array is indexed by int(outcome.reason), so its order must follow StopReason. A
        // limit stop is handled first and named "max-frames" or "frames" according to limitFails.
        head.stop = limitReached ? (limitFails ? "max-frames" : "frames") : kReasons[int(outcome.reason)];
        // Only a stop by a condition has a label; a limit stop leaves condition unset.
        if (!limitReached)
            head.condition = stopLabel(script, outcome);
        head.exitStatus = status;
        head.tstates = outcome.tstates;
        TapeReport tape;
        // The tape section reports the deck's state at the end: whether a tape is present and
        // running, the current block, the catalogue size and the position.
        tape.loaded = !deck.empty();
        tape.running = deck.running();
        tape.block = deck.blockNumber();
        tape.blocks = int(deck.catalogue().size());
        tape.position = deck.position();
        const std::string json = runReportJson(spectrum, head, tape);
        if (!writeOutput(*options.json,
                         std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), out,
                         &error)) {
            err << error << '\n';
            return kExitFailure;
        }
    }
    if (options.printState)
        printState(spectrum, out);
    // screenLines gives the 24 rows read through the ROM's character set, printed one per line
    // after any state lines.
    if (options.screenText)
        for (const std::string& row : screenLines(spectrum.memory()))
            out << row << '\n';
    if (options.bench) {
        const unsigned ran = spectrum.video().frameNumber();
        const double tstates = double(outcome.tstates);
        char line[160];
        // Frames per second is the final frame number divided by the run time, and MHz is T-states
        // per second over 1e6. For example, 7,000,000 T-states in 2 s print as 4 MHz.
        std::snprintf(line, sizeof line, "bench: %u frames in %.3f s = %.0f frames/s, %.0f MHz", ran, seconds,
                      ran / seconds, tstates / seconds / 1e6);
        out << line << '\n';
    }
    // The limit message goes to the error stream after all outputs have been written, so status 3
    // still leaves complete results behind.
    if (status == kExitLimit)
        err << "quillon-headless: " << frames << " frames ran out before a stop condition was met\n";
    return status;
}

} // namespace quillon
