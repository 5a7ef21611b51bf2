// Thimble: the SNA snapshot format.
//
// Header (27 bytes):
//   0 I, 1 HL', 3 DE', 5 BC', 7 F', 8 A', 9 HL, 11 DE, 13 BC, 15 IY, 17 IX,
//   19 bit 2 = interrupts enabled, 20 R, 21 F, 22 A, 23 SP, 25 IM, 26 border.
// The stored R is one step behind the running one (the state is taken inside an interrupt
// routine): reading adds 1 to its low 7 bits, writing takes 1 away, bit 7 kept both ways.
#include "plugins/sna/Thimble.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quillon {

namespace {

constexpr std::uint8_t kIffBit = 0x04;
// The lowest SP at which a 48K state's PC is pushed into RAM: both bytes land at 0x4000 or above.
constexpr std::uint16_t kLowestPushSp = 0x4002;

bool fail(std::string* error, std::string message) {
    if (error)
        *error = std::move(message);
    return false;
}

std::string num(std::size_t value) {
    return std::to_string(value);
}

// The RAM bank a 48K image part goes to: 0x4000 RAM 5, 0x8000 RAM 2, 0xC000 the given bank.
constexpr std::array<int, 3> imageBanks(int bankAtC000) {
    return {5, 2, bankAtC000};
}

bool isExtraBank(int bank, int bankAtC000) {
    return bank != 2 && bank != 5 && bank != bankAtC000;
}

std::uint8_t stepR(std::uint8_t r, int step) {
    return static_cast<std::uint8_t>((r & 0x80) | ((r + step) & 0x7F));
}

} // namespace

bool readSnaSnapshot(std::span<const std::uint8_t> file, SnapshotRecord& record, bool preview,
                     std::string* error) {
    if (file.size() < kSnaHeaderSize)
        return fail(error, "SNA header is " + num(file.size()) + " bytes; expected 27");
    const bool is128 = file.size() >= kSna128MinSize;
    const auto image = file.subspan(kSnaHeaderSize);

    // The record changes only once the whole file has been read.
    SnapshotRecord& w = scratchRecord();
    w = record;

    if (preview && !is128) {
        if (image.size() < kScreenBytes)
            return fail(error, "SNA screen is cut off: " + num(image.size()) + " of 6912 bytes");
        std::memcpy(ramBank(w, 5).data(), image.data(), kScreenBytes);
        record = w;
        return true;
    }

    if (!preview) {
        if (file[25] > 2)
            return fail(error, "SNA interrupt mode " + num(file[25]) + " does not exist");
        if (image.size() < kSnaImageSize)
            return fail(error, "SNA memory is " + num(image.size()) + " bytes; expected 49152");
        w.i = file[0];
        w.hl2 = readLe16(file, 1);
        w.de2 = readLe16(file, 3);
        w.bc2 = readLe16(file, 5);
        w.af2 = static_cast<std::uint16_t>(file[8] << 8 | file[7]);
        w.hl = readLe16(file, 9);
        w.de = readLe16(file, 11);
        w.bc = readLe16(file, 13);
        w.iy = readLe16(file, 15);
        w.ix = readLe16(file, 17);
        w.iff1 = w.iff2 = (file[19] & kIffBit) ? 1 : 0;
        w.r = stepR(file[20], +1);
        w.af = static_cast<std::uint16_t>(file[22] << 8 | file[21]);
        w.sp = readLe16(file, 23);
        w.im = file[25];
        w.border = file[26] & 7;
        // The third part goes to RAM 0 first; a 128K file moves it to its bank below.
        int part = 0;
        for (int bank : imageBanks(0))
            std::memcpy(ramBank(w, bank).data(), image.data() + kPageSize * part++, kPageSize);
    }

    if (!is128) {
        w.is48k = 1;
        w.rom = 1;
        w.ramPage = 0;
        w.screenPage = 0;
        // PC comes off the stack as RETN takes it; a stack below 0x4000 reads the 48K ROM.
        auto peek = [&w](std::uint16_t address) -> std::uint8_t {
            if (address < 0x4000)
                return w.memory[kRecordRom1][address];
            const int bank = imageBanks(0)[(address >> 14) - 1];
            return ramBank(w, bank)[address & 0x3FFF];
        };
        const std::uint8_t low = peek(w.sp);
        const std::uint8_t high = peek(static_cast<std::uint16_t>(w.sp + 1));
        w.pc = static_cast<std::uint16_t>(high << 8 | low);
        w.sp = static_cast<std::uint16_t>(w.sp + 2);
        record = w;
        return true;
    }

    const std::size_t ext = kSna48Size;
    w.pc = readLe16(file, ext);
    const std::uint8_t port = file[ext + 2];
    w.is48k = 0;
    w.ramPage = port & 7;
    w.screenPage = (port >> 3) & 1;
    w.rom = (port >> 4) & 1;
    const int bankAtC000 = w.ramPage;
    // A preview fills the visible screen only: bank 5, or bank 7 with the second screen.
    const int screenBank = w.screenPage ? 7 : 5;

    if (preview) {
        const int part = screenBank == 5 ? 0 : bankAtC000 == 7 ? 2 : -1;
        if (part >= 0)
            std::memcpy(ramBank(w, screenBank).data(), image.data() + kPageSize * part, kScreenBytes);
    } else if (bankAtC000 != 0) {
        std::memcpy(ramBank(w, bankAtC000).data(), ramBank(w, 0).data(), kPageSize);
    }

    std::size_t pos = ext + kSnaExtensionSize;
    for (int bank = 0; bank < 8; ++bank) {
        if (!isExtraBank(bank, bankAtC000))
            continue;
        if (!preview || bank == screenBank) {
            const std::size_t needed = preview ? kScreenBytes : kPageSize;
            if (file.size() - std::min(pos, file.size()) < needed)
                return fail(error, "SNA bank " + num(bank) + " at offset " + num(pos) +
                                       " is cut off: the file is " + num(file.size()) + " bytes");
            std::memcpy(ramBank(w, bank).data(), file.data() + pos, needed);
        }
        pos += kPageSize;
    }
    record = w;
    return true;
}

std::optional<std::vector<std::uint8_t>> writeSnaSnapshot(const SnapshotRecord& record, std::string*) {
    const int bankAtC000 = record.ramPage & 7;
    std::vector<std::uint8_t> image;
    image.reserve(kSnaImageSize);
    for (int bank : imageBanks(bankAtC000)) {
        const auto page = ramBank(record, bank);
        image.insert(image.end(), page.begin(), page.end());
    }
    std::uint16_t sp = record.sp;
    const bool pushed = record.is48k && sp >= kLowestPushSp;
    if (pushed) {
        image[sp - 1 - 0x4000u] = static_cast<std::uint8_t>(record.pc >> 8);
        image[sp - 2 - 0x4000u] = static_cast<std::uint8_t>(record.pc);
        sp = static_cast<std::uint16_t>(sp - 2);
    }

    std::vector<std::uint8_t> out;
    out.reserve(kSna128SizeRepeated);
    out.push_back(record.i);
    putLe16(out, record.hl2);
    putLe16(out, record.de2);
    putLe16(out, record.bc2);
    out.push_back(static_cast<std::uint8_t>(record.af2));
    out.push_back(static_cast<std::uint8_t>(record.af2 >> 8));
    putLe16(out, record.hl);
    putLe16(out, record.de);
    putLe16(out, record.bc);
    putLe16(out, record.iy);
    putLe16(out, record.ix);
    out.push_back(record.iff1 ? kIffBit : 0);
    out.push_back(stepR(record.r, -1));
    out.push_back(static_cast<std::uint8_t>(record.af));
    out.push_back(static_cast<std::uint8_t>(record.af >> 8));
    putLe16(out, sp);
    out.push_back(record.im);
    out.push_back(record.border & 7);
    out.insert(out.end(), image.begin(), image.end());
    if (pushed)
        return out;

    putLe16(out, record.pc);
    out.push_back(
        static_cast<std::uint8_t>((record.rom & 1) << 4 | (record.screenPage & 1) << 3 | bankAtC000));
    out.push_back(0);
    for (int bank = 0; bank < 8; ++bank) {
        if (isExtraBank(bank, bankAtC000)) {
            const auto page = ramBank(record, bank);
            out.insert(out.end(), page.begin(), page.end());
        }
    }
    return out;
}

} // namespace quillon
