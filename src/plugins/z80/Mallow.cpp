// Mallow: the Z80 snapshot format.
//
// Main header (30 bytes):
//   0 A, 1 F, 2 BC, 4 HL, 6 PC (0: version 2 or 3), 8 SP, 10 I, 11 R bits 0-6,
//   12 flags (bit 0 R bit 7, bits 1-3 border, bit 5 version 1 memory compressed; 255 reads as 1),
//   13 DE, 15 BC', 17 DE', 19 HL', 21 A', 22 F', 23 IY, 25 IX, 27 IFF1, 28 IFF2, 29 bits 0-1 IM.
// Extra header (versions 2 and 3), after its 16-bit length at 30 (23: version 2; 54, 55: version 3):
//   32 PC, 34 hardware mode, 35 last write to port 0x7FFD, 38 selected AY register, 39-54 AY R0-R15.
// Memory: version 1 holds 0x4000-0xFFFF, raw or compressed and closed by 00 ED ED 00; versions 2
// and 3 hold pages, each behind a 3-byte header (16-bit data length, 0xFFFF = 16384 raw bytes;
// page number).
#include "plugins/z80/Mallow.h"

#include <algorithm>
#include <cstring>

namespace quillon {

namespace {

using Status = Z80Expansion::Status;

constexpr std::uint8_t kEd = 0xED;
constexpr std::uint8_t kFlagCompressed = 0x20;
constexpr std::uint16_t kRawPageLength = 0xFFFF;
constexpr std::uint8_t kWrittenHardware48 = 0;
constexpr std::uint8_t kWrittenHardware128 = 3;
constexpr std::uint16_t kWrittenExtraLength = 23;
constexpr int kFirst128Page = 3; // pages 3-10 are RAM 0-7

bool fail(std::string* error, std::string message) {
    if (error)
        *error = std::move(message);
    return false;
}

std::string num(std::size_t value) {
    return std::to_string(value);
}

// The RAM bank a page of a version 2 or 3 file goes to, or -1 when the page is ignored.
int bankOfPage(bool is128, std::uint8_t page) {
    if (is128)
        return page >= kFirst128Page && page < kFirst128Page + 8 ? page - kFirst128Page : -1;
    switch (page) {
    case 4:
        return 2; // 0x8000-0xBFFF
    case 5:
        return 7; // 0xC000-0xFFFF: the 48K state's RAM page
    case 8:
        return 5; // 0x4000-0x7FFF
    default:
        return -1;
    }
}

// The 48K state keeps ROM 1, RAM 7 at 0xC000 and screen 0: the host's presets, set here so that the
// record is whole whatever it held before.
void set48kPaging(SnapshotRecord& w) {
    w.is48k = 1;
    w.rom = 1;
    w.ramPage = 7;
    w.screenPage = 0;
}

bool readVersion1(std::span<const std::uint8_t> file, std::uint8_t flags, SnapshotRecord& w, bool preview,
                  std::string* error) {
    set48kPaging(w);
    const auto data = file.subspan(kZ80HeaderSize);
    if (flags & kFlagCompressed) {
        if (preview) {
            const auto r = expandZ80(data, ramBank(w, 5).first(kScreenBytes), true, true);
            if (r.status != Status::Done || r.produced != kScreenBytes)
                return fail(error, "Z80 memory ends after " + num(r.produced) +
                                       " bytes, before the screen is complete");
            return true;
        }
        std::vector<std::uint8_t> image(kZ80ImageSize);
        const auto r = expandZ80(data, image, true, false);
        if (r.status == Status::InputCutOff)
            return fail(error,
                        "Z80 memory has no end marker (00 ED ED 00) after " + num(r.produced) + " bytes");
        if (r.status == Status::Overrun)
            return fail(error, "Z80 memory expands past 49152 bytes");
        if (r.produced != kZ80ImageSize)
            return fail(error, "Z80 memory expands to " + num(r.produced) + " bytes; expected 49152");
        std::memcpy(ramBank(w, 5).data(), image.data(), kPageSize);
        std::memcpy(ramBank(w, 2).data(), image.data() + kPageSize, kPageSize);
        std::memcpy(ramBank(w, 7).data(), image.data() + 2 * kPageSize, kPageSize);
        return true;
    }
    const std::size_t needed = preview ? kScreenBytes : kZ80ImageSize;
    if (data.size() < needed)
        return fail(error, "Z80 memory is " + num(data.size()) + " bytes; expected 49152");
    if (preview) {
        std::memcpy(ramBank(w, 5).data(), data.data(), kScreenBytes);
        return true;
    }
    std::memcpy(ramBank(w, 5).data(), data.data(), kPageSize);
    std::memcpy(ramBank(w, 2).data(), data.data() + kPageSize, kPageSize);
    std::memcpy(ramBank(w, 7).data(), data.data() + 2 * kPageSize, kPageSize);
    return true;
}

bool readPages(std::span<const std::uint8_t> file, std::uint8_t flags, SnapshotRecord& w, bool preview,
               std::string* error) {
    if (file.size() < kZ80HeaderSize + 2)
        return fail(error,
                    "Z80 file is " + num(file.size()) + " bytes: the extra header's length is missing");
    const std::size_t extraLength = readLe16(file, 30);
    if (extraLength != 23 && extraLength != 54 && extraLength != 55)
        return fail(error, "Z80 extra header length is " + num(extraLength) + "; expected 23, 54 or 55");
    const std::size_t extraEnd = kZ80HeaderSize + 2 + extraLength;
    if (file.size() < extraEnd)
        return fail(error, "Z80 extra header is cut off: " + num(file.size() - kZ80HeaderSize - 2) + " of " +
                               num(extraLength) + " bytes");
    const int version = extraLength == 23 ? 2 : 3;
    const std::uint8_t mode = file[34];
    const Z80Model model = z80Model(version, mode);
    if (model == Z80Model::Refused)
        return fail(error,
                    "Z80 version " + num(version) + " hardware mode " + num(mode) + " is not supported");
    const bool is128 = model == Z80Model::Spectrum128;

    w.pc = readLe16(file, 32);
    if (is128) {
        const std::uint8_t port = file[35];
        w.is48k = 0;
        w.ramPage = port & 7;
        w.screenPage = (port >> 3) & 1;
        w.rom = (port >> 4) & 1;
    } else {
        set48kPaging(w);
    }
    w.aySelected = file[38];
    std::copy_n(file.begin() + 39, w.ayRegs.size(), w.ayRegs.begin());

    // A preview takes the page of the visible screen: page 8 (RAM 5) or page 10 (RAM 7).
    const int screenPage = is128 && w.screenPage ? kFirst128Page + 7 : 8;
    std::size_t pos = extraEnd;
    while (pos < file.size()) {
        const std::size_t left = file.size() - pos;
        if (left < 3)
            return fail(error, "Z80 page header at offset " + num(pos) + " is cut off: " + num(left) +
                                   " of 3 bytes");
        const std::uint16_t length = readLe16(file, pos);
        const std::uint8_t page = file[pos + 2];
        pos += 3;
        if (length == 0)
            continue;
        const bool raw = length == kRawPageLength || (!(flags & kFlagCompressed) && length >= kPageSize);
        const std::size_t dataLength = length == kRawPageLength ? kPageSize : length;
        if (file.size() - pos < dataLength)
            return fail(error, "Z80 page " + num(page) + " at offset " + num(pos - 3) + " is cut off: " +
                                   num(file.size() - pos) + " of " + num(dataLength) + " bytes");
        const int bank = bankOfPage(is128, page);
        if (bank >= 0 && (!preview || page == screenPage)) {
            const auto data = file.subspan(pos, dataLength);
            const std::span<std::uint8_t> dest = ramBank(w, bank).first(preview ? kScreenBytes : kPageSize);
            if (raw) {
                std::memcpy(dest.data(), data.data(), dest.size());
            } else {
                const auto r = expandZ80(data, dest, false, preview);
                if (r.status == Status::Overrun)
                    return fail(error, "Z80 page " + num(page) + " expands past 16384 bytes");
                if (r.status != Status::Done)
                    return fail(error, "Z80 page " + num(page) + ": compressed data is cut off");
                if (r.produced != dest.size())
                    return fail(error, "Z80 page " + num(page) + " expands to " + num(r.produced) +
                                           " bytes; expected " + num(dest.size()));
            }
        }
        pos += dataLength;
    }
    return true;
}

void putPage(std::vector<std::uint8_t>& out, std::uint8_t page, std::span<const std::uint8_t, kPageSize> data,
             std::vector<std::uint8_t>& scratch) {
    scratch.clear();
    compressZ80(data, scratch);
    if (scratch.size() < kPageSize) {
        putLe16(out, static_cast<std::uint16_t>(scratch.size()));
        out.push_back(page);
        out.insert(out.end(), scratch.begin(), scratch.end());
    } else {
        putLe16(out, kRawPageLength);
        out.push_back(page);
        out.insert(out.end(), data.begin(), data.end());
    }
}

} // namespace

Z80Model z80Model(int version, std::uint8_t hardwareMode) {
    if (version == 2) {
        if (hardwareMode == 2)
            return Z80Model::Refused;
        const bool is128 =
            hardwareMode == 3 || hardwareMode == 4 || (hardwareMode >= 5 && hardwareMode != 128);
        return is128 ? Z80Model::Spectrum128 : Z80Model::Spectrum48;
    }
    if (hardwareMode == 3)
        return Z80Model::Refused;
    return hardwareMode >= 4 && hardwareMode != 14 ? Z80Model::Spectrum128 : Z80Model::Spectrum48;
}

void compressZ80(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    const std::size_t size = data.size();
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t b = data[i];
        std::size_t run = 1;
        while (run < 255 && i + run < size && data[i + run] == b)
            ++run;
        // A run of five or more, or of two or more 0xED, becomes ED ED n b. A single 0xED is copied
        // with the byte after it, so that the pair never reads as the start of a run; a single 0xED
        // at the very end is written as a run of one, since nothing follows it to pair with.
        if (run >= 5 || (b == kEd && (run >= 2 || i + 1 == size))) {
            out.insert(out.end(), {kEd, kEd, static_cast<std::uint8_t>(run), b});
            i += run;
        } else if (b == kEd) {
            out.insert(out.end(), {kEd, data[i + 1]});
            i += 2;
        } else {
            out.push_back(b);
            ++i;
        }
    }
}

Z80Expansion expandZ80(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool endMarker,
                       bool stopWhenFull) {
    const std::size_t inSize = in.size();
    const std::size_t outSize = out.size();
    std::size_t pos = 0;
    std::size_t produced = 0;
    // Writes one byte; false when the output is full.
    auto put = [&](std::uint8_t value) {
        if (produced == outSize)
            return false;
        out[produced++] = value;
        return true;
    };
    // Writes count copies of value, as many as fit; false when some did not.
    auto emit = [&](std::uint8_t value, std::size_t count) {
        const std::size_t n = std::min(count, outSize - produced);
        if (n > 0)
            std::memset(out.data() + produced, value, n);
        produced += n;
        return n == count;
    };
    auto full = [&] { return Z80Expansion{stopWhenFull ? Status::Done : Status::Overrun, produced}; };
    // The end marker: a literal 0x00 (alone or the second byte of ED xx) followed by ED ED 00.
    auto markerAt = [&](std::size_t p) {
        return endMarker && inSize - p >= 4 && in[p] == 0 && in[p + 1] == kEd && in[p + 2] == kEd &&
               in[p + 3] == 0;
    };

    for (;;) {
        if (stopWhenFull && produced == outSize)
            return {Status::Done, produced};
        if (pos == inSize)
            return {endMarker ? Status::InputCutOff : Status::Done, produced};
        const std::uint8_t b = in[pos];
        if (b != kEd) {
            if (markerAt(pos))
                return {Status::Done, produced};
            if (!put(b))
                return full();
            pos += 1;
            continue;
        }
        if (inSize - pos == 1) {
            if (endMarker)
                return {Status::InputCutOff, produced};
            if (!put(kEd))
                return full();
            pos += 1;
            continue;
        }
        const std::uint8_t c = in[pos + 1];
        if (c != kEd) {
            if (!put(kEd))
                return full();
            if (markerAt(pos + 1))
                return {Status::Done, produced};
            if (!put(c))
                return full();
            pos += 2;
            continue;
        }
        if (inSize - pos < 4)
            return {Status::InputCutOff, produced};
        if (!emit(in[pos + 3], in[pos + 2]))
            return full();
        pos += 4;
    }
}

bool readZ80Snapshot(std::span<const std::uint8_t> file, SnapshotRecord& record, bool preview,
                     std::string* error) {
    if (file.size() < kZ80HeaderSize)
        return fail(error, "Z80 header is " + num(file.size()) + " bytes; expected 30");
    const std::uint8_t flags = file[12] == 255 ? 1 : file[12];
    if ((file[29] & 3) == 3)
        return fail(error, "Z80 interrupt mode 3 does not exist");

    // The record changes only once the whole file has been read.
    SnapshotRecord& w = scratchRecord();
    w = record;
    w.af = static_cast<std::uint16_t>(file[0] << 8 | file[1]);
    w.bc = readLe16(file, 2);
    w.hl = readLe16(file, 4);
    w.pc = readLe16(file, 6);
    w.sp = readLe16(file, 8);
    w.i = file[10];
    w.r = static_cast<std::uint8_t>((flags & 1) << 7 | (file[11] & 0x7F));
    w.border = (flags >> 1) & 7;
    w.de = readLe16(file, 13);
    w.bc2 = readLe16(file, 15);
    w.de2 = readLe16(file, 17);
    w.hl2 = readLe16(file, 19);
    w.af2 = static_cast<std::uint16_t>(file[21] << 8 | file[22]);
    w.iy = readLe16(file, 23);
    w.ix = readLe16(file, 25);
    w.iff1 = file[27] != 0;
    w.iff2 = file[28] != 0;
    w.im = file[29] & 3;

    const bool ok =
        w.pc != 0 ? readVersion1(file, flags, w, preview, error) : readPages(file, flags, w, preview, error);
    if (!ok)
        return false;
    record = w;
    return true;
}

std::optional<std::vector<std::uint8_t>> writeZ80Snapshot(const SnapshotRecord& record, std::string*) {
    // A 48K state at PC 0 cannot be version 1, whose PC field 0 means "version 2 or 3": it is
    // written as version 2 with the 48K hardware mode.
    const bool is48k = record.is48k != 0;
    const bool version1 = is48k && record.pc != 0;

    std::vector<std::uint8_t> out;
    out.reserve(kZ80HeaderSize + 2 + kWrittenExtraLength + 8 * (3 + kPageSize));
    std::vector<std::uint8_t> memory;
    bool compressed = false;
    if (version1) {
        std::vector<std::uint8_t> image;
        image.reserve(kZ80ImageSize);
        for (int bank : {5, 2, int{record.ramPage}}) {
            const auto page = ramBank(record, bank);
            image.insert(image.end(), page.begin(), page.end());
        }
        compressZ80(image, memory);
        memory.insert(memory.end(), kZ80EndMarker.begin(), kZ80EndMarker.end());
        compressed = memory.size() < kZ80ImageSize;
        if (!compressed)
            memory = std::move(image);
    }

    out.push_back(static_cast<std::uint8_t>(record.af >> 8));
    out.push_back(static_cast<std::uint8_t>(record.af));
    putLe16(out, record.bc);
    putLe16(out, record.hl);
    putLe16(out, version1 ? record.pc : 0);
    putLe16(out, record.sp);
    out.push_back(record.i);
    out.push_back(record.r);
    out.push_back(static_cast<std::uint8_t>((record.r >> 7) | (record.border & 7) << 1 |
                                            (compressed ? kFlagCompressed : 0)));
    putLe16(out, record.de);
    putLe16(out, record.bc2);
    putLe16(out, record.de2);
    putLe16(out, record.hl2);
    out.push_back(static_cast<std::uint8_t>(record.af2 >> 8));
    out.push_back(static_cast<std::uint8_t>(record.af2));
    putLe16(out, record.iy);
    putLe16(out, record.ix);
    out.push_back(record.iff1 ? 1 : 0);
    out.push_back(record.iff2 ? 1 : 0);
    out.push_back(record.im & 3);

    if (version1) {
        out.insert(out.end(), memory.begin(), memory.end());
        return out;
    }

    putLe16(out, kWrittenExtraLength);
    putLe16(out, record.pc);
    out.push_back(is48k ? kWrittenHardware48 : kWrittenHardware128);
    out.push_back(is48k ? 0
                        : static_cast<std::uint8_t>((record.screenPage & 1) << 3 | (record.ramPage & 7) |
                                                    (record.rom & 1) << 4));
    out.push_back(0); // Interface I
    out.push_back(0); // emulation flags
    out.push_back(record.aySelected);
    out.insert(out.end(), record.ayRegs.begin(), record.ayRegs.end());

    std::vector<std::uint8_t> scratch;
    scratch.reserve(kPageSize + kPageSize / 64);
    if (is48k) {
        putPage(out, 4, ramBank(record, 2), scratch);
        putPage(out, 5, ramBank(record, record.ramPage), scratch);
        putPage(out, 8, ramBank(record, 5), scratch);
    } else {
        for (int bank = 0; bank < 8; ++bank)
            putPage(out, static_cast<std::uint8_t>(kFirst128Page + bank), ramBank(record, bank), scratch);
    }
    return out;
}

} // namespace quillon
