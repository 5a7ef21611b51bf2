// RunReport: the state of the machine after a run as one JSON object.
#include "machine/RunReport.h"

#include "core/Sha256.h"
#include "machine/MainZXS.h"
#include "machine/ScriptedRun.h"

#include <cstdio>

namespace quillon {

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::vector<std::uint8_t> displayedScreenBytes(Spectrum& spectrum) {
    const MemoryCell* cells = spectrum.memory().screenCells();
    std::vector<std::uint8_t> bytes(6912);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = cells[i].value;
    return bytes;
}

std::vector<std::uint8_t> ramBytes(Spectrum& spectrum) {
    const BankedMemory& memory = spectrum.memory();
    std::vector<std::uint8_t> bytes;
    if (spectrum.is48k()) {
        bytes.resize(0xC000);
        for (std::size_t a = 0; a < bytes.size(); ++a)
            bytes[a] = memory.readByte(std::uint16_t(0x4000 + a));
    } else {
        bytes.resize(8 * 0x4000);
        for (int bank = 0; bank < 8; ++bank)
            for (std::size_t a = 0; a < 0x4000; ++a)
                bytes[std::size_t(bank) * 0x4000 + a] = memory.readByte(std::uint16_t(a), bank);
    }
    return bytes;
}

std::string runReportJson(Spectrum& spectrum, const RunReportHead& head, const TapeReport& tape) {
    const Z80Registers r = spectrum.machine().registers();
    const BankedMemory& memory = spectrum.memory();
    auto number = [](std::uint64_t v) { return std::to_string(v); };
    auto boolean = [](bool v) { return std::string(v ? "true" : "false"); };
    std::string json = "{\n";
    json += "  \"stop\": " + jsonString(head.stop) + ",\n";
    json +=
        "  \"condition\": " + (head.condition ? jsonString(*head.condition) : std::string("null")) + ",\n";
    json += "  \"exit_status\": " + std::to_string(head.exitStatus) + ",\n";
    json += "  \"frames\": " + number(spectrum.video().frameNumber()) + ",\n";
    json += "  \"tstates\": " + number(head.tstates) + ",\n";
    json +=
        "  \"frame_tstate\": " + std::to_string(spectrum.video().framePosition(spectrum.machine())) + ",\n";
    json += "  \"model\": " + std::string(spectrum.is48k() ? "48" : "128") + ",\n";
    const struct {
        const char* name;
        unsigned value;
    } registers[] = {{"af", r.af},   {"bc", r.bc},     {"de", r.de},         {"hl", r.hl}, {"af_", r.af2},
                     {"bc_", r.bc2}, {"de_", r.de2},   {"hl_", r.hl2},       {"ix", r.ix}, {"iy", r.iy},
                     {"sp", r.sp},   {"pc", r.pc},     {"memptr", r.memptr}, {"i", r.i},   {"r", r.r},
                     {"im", r.im},   {"iff1", r.iff1}, {"iff2", r.iff2}};
    json += "  \"registers\": {";
    for (const auto& reg : registers)
        json += std::string("\"") + reg.name + "\": " + number(reg.value) + ", ";
    json += "\"halted\": " + boolean(spectrum.machine().halted()) + "},\n";
    json += "  \"paging\": {\"paged\": " + boolean(memory.isPaged()) +
            ", \"rom\": " + number(unsigned(memory.rom())) +
            ", \"ram_bank\": " + number(unsigned(memory.ramBank())) +
            ", \"screen\": " + number(unsigned(memory.screen())) + "},\n";
    json += "  \"border\": " + number(spectrum.ports().border) + ",\n";
    json += "  \"screen_text\": [\n";
    const std::vector<std::string> rows = screenLines(memory);
    for (std::size_t i = 0; i < rows.size(); ++i)
        json += "    " + jsonString(rows[i]) + (i + 1 < rows.size() ? ",\n" : "\n");
    json += "  ],\n";
    json += "  \"screen_sha256\": \"" + sha256Hex(displayedScreenBytes(spectrum)) + "\",\n";
    json += "  \"ram_sha256\": \"" + sha256Hex(ramBytes(spectrum)) + "\",\n";
    json += "  \"tape\": {\"loaded\": " + boolean(tape.loaded) + ", \"running\": " + boolean(tape.running) +
            ", \"block\": " + std::to_string(tape.block) + ", \"blocks\": " + std::to_string(tape.blocks) +
            ", \"position\": " + number(tape.position) + "}\n";
    json += "}\n";
    return json;
}

} // namespace quillon
