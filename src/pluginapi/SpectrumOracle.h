// SpectrumOracle: libspectrum as an independent reader and writer of snapshot files, for the tests
// only. Tests include it when QUILLON_HAVE_LIBSPECTRUM is defined.
#pragma once

#include "pluginapi/PluginUnit.h"

#include <cstring>
#include <libspectrum.h>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace quillon::oracle {

struct SnapFree {
    void operator()(libspectrum_snap* snap) const { libspectrum_snap_free(snap); }
};
using Snap = std::unique_ptr<libspectrum_snap, SnapFree>;

inline void init() {
    static const bool done = libspectrum_init() == LIBSPECTRUM_ERROR_NONE;
    (void)done;
}

inline bool is128(libspectrum_snap* snap) {
    return libspectrum_snap_machine(snap) != LIBSPECTRUM_MACHINE_48;
}

// libspectrum numbers a 48K machine's memory by the 128K bank that sits there: 5 at 0x4000, 2 at
// 0x8000 and 0 at 0xC000. The record's bank of a libspectrum page:
inline int recordBank(const SnapshotRecord& record, bool snapIs128, int page) {
    if (snapIs128)
        return page;
    return page == 0 ? record.ramPage : page;
}

// A libspectrum snap holding the machine state of record.
inline Snap snapFromRecord(const SnapshotRecord& record) {
    init();
    Snap snap(libspectrum_snap_alloc());
    libspectrum_snap* s = snap.get();
    const bool is128 = record.is48k == 0;
    libspectrum_snap_set_machine(s, is128 ? LIBSPECTRUM_MACHINE_128 : LIBSPECTRUM_MACHINE_48);
    libspectrum_snap_set_a(s, static_cast<libspectrum_byte>(record.af >> 8));
    libspectrum_snap_set_f(s, static_cast<libspectrum_byte>(record.af));
    libspectrum_snap_set_bc(s, record.bc);
    libspectrum_snap_set_de(s, record.de);
    libspectrum_snap_set_hl(s, record.hl);
    libspectrum_snap_set_a_(s, static_cast<libspectrum_byte>(record.af2 >> 8));
    libspectrum_snap_set_f_(s, static_cast<libspectrum_byte>(record.af2));
    libspectrum_snap_set_bc_(s, record.bc2);
    libspectrum_snap_set_de_(s, record.de2);
    libspectrum_snap_set_hl_(s, record.hl2);
    libspectrum_snap_set_ix(s, record.ix);
    libspectrum_snap_set_iy(s, record.iy);
    libspectrum_snap_set_i(s, record.i);
    libspectrum_snap_set_r(s, record.r);
    libspectrum_snap_set_sp(s, record.sp);
    libspectrum_snap_set_pc(s, record.pc);
    libspectrum_snap_set_iff1(s, record.iff1);
    libspectrum_snap_set_iff2(s, record.iff2);
    libspectrum_snap_set_im(s, record.im);
    libspectrum_snap_set_out_ula(s, record.border & 7);
    if (is128) {
        libspectrum_snap_set_out_128_memoryport(
            s, static_cast<libspectrum_byte>(record.rom << 4 | record.screenPage << 3 | record.ramPage));
        libspectrum_snap_set_out_ay_registerport(s, record.aySelected);
        for (int reg = 0; reg < 16; ++reg)
            libspectrum_snap_set_ay_registers(s, reg, record.ayRegs[static_cast<std::size_t>(reg)]);
    }
    for (int page = 0; page < 8; ++page) {
        if (!is128 && page != 0 && page != 2 && page != 5)
            continue;
        auto* buffer = libspectrum_new(libspectrum_byte, kPageSize);
        std::memcpy(buffer, ramBank(record, recordBank(record, is128, page)).data(), kPageSize);
        libspectrum_snap_set_pages(s, page, buffer);
    }
    return snap;
}

// The file libspectrum writes for snap; nullopt when it refuses.
inline std::optional<std::vector<std::uint8_t>> write(libspectrum_snap* snap, libspectrum_id_t type,
                                                      int flags) {
    libspectrum_byte* buffer = nullptr;
    std::size_t length = 0;
    int outFlags = 0;
    if (libspectrum_snap_write(&buffer, &length, &outFlags, snap, type, nullptr, flags) !=
        LIBSPECTRUM_ERROR_NONE)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(buffer, buffer + length);
    libspectrum_free(buffer);
    return bytes;
}

// libspectrum's reading of a file; null when it refuses it.
inline Snap read(std::span<const std::uint8_t> file, libspectrum_id_t type) {
    init();
    Snap snap(libspectrum_snap_alloc());
    if (libspectrum_snap_read(snap.get(), file.data(), file.size(), type, nullptr) != LIBSPECTRUM_ERROR_NONE)
        return nullptr;
    return snap;
}

struct CompareOptions {
    bool paging = true; // 128K: ROM, bank at 0xC000, screen
    bool ay = true;     // 128K: selected register and R0-R15
    bool iff2 = true;   // the format keeps IFF2 apart from IFF1
    int rDelta = 0;     // the record's R minus the snap's, in the low 7 bits
};

// The fields in which record and snap disagree, one per line; empty when they agree.
inline std::string differences(const SnapshotRecord& record, libspectrum_snap* s,
                               const CompareOptions& options) {
    std::ostringstream out;
    auto check = [&](const char* name, unsigned ours, unsigned theirs) {
        if (ours != theirs)
            out << name << ": ours 0x" << std::hex << ours << ", libspectrum 0x" << theirs << std::dec
                << "\n";
    };
    const bool snap128 = is128(s);
    check("model (1 = 48K)", record.is48k, snap128 ? 0 : 1);
    check("af", record.af, unsigned(libspectrum_snap_a(s)) << 8 | libspectrum_snap_f(s));
    check("bc", record.bc, libspectrum_snap_bc(s));
    check("de", record.de, libspectrum_snap_de(s));
    check("hl", record.hl, libspectrum_snap_hl(s));
    check("af2", record.af2, unsigned(libspectrum_snap_a_(s)) << 8 | libspectrum_snap_f_(s));
    check("bc2", record.bc2, libspectrum_snap_bc_(s));
    check("de2", record.de2, libspectrum_snap_de_(s));
    check("hl2", record.hl2, libspectrum_snap_hl_(s));
    check("ix", record.ix, libspectrum_snap_ix(s));
    check("iy", record.iy, libspectrum_snap_iy(s));
    check("i", record.i, libspectrum_snap_i(s));
    const unsigned theirR = libspectrum_snap_r(s);
    check("r", record.r, (theirR & 0x80) | ((theirR + static_cast<unsigned>(options.rDelta)) & 0x7F));
    check("sp", record.sp, libspectrum_snap_sp(s));
    check("pc", record.pc, libspectrum_snap_pc(s));
    check("iff1", record.iff1 != 0, libspectrum_snap_iff1(s) != 0);
    if (options.iff2)
        check("iff2", record.iff2 != 0, libspectrum_snap_iff2(s) != 0);
    check("im", record.im, libspectrum_snap_im(s));
    check("border", record.border, libspectrum_snap_out_ula(s) & 7);
    if (snap128 && options.paging) {
        const unsigned port = libspectrum_snap_out_128_memoryport(s);
        check("rom", record.rom, (port >> 4) & 1);
        check("screenPage", record.screenPage, (port >> 3) & 1);
        check("ramPage", record.ramPage, port & 7);
    }
    if (snap128 && options.ay) {
        check("aySelected", record.aySelected, libspectrum_snap_out_ay_registerport(s));
        for (int reg = 0; reg < 16; ++reg)
            check("ayRegs", record.ayRegs[static_cast<std::size_t>(reg)],
                  libspectrum_snap_ay_registers(s, reg));
    }
    for (int page = 0; page < 8; ++page) {
        const libspectrum_byte* theirs = libspectrum_snap_pages(s, page);
        if (!theirs)
            continue;
        const auto ours = ramBank(record, recordBank(record, snap128, page));
        for (std::size_t a = 0; a < kPageSize; ++a) {
            if (ours[a] != theirs[a]) {
                out << "page " << page << " +0x" << std::hex << a << ": ours 0x" << unsigned(ours[a])
                    << ", libspectrum 0x" << unsigned(theirs[a]) << std::dec << "\n";
                break;
            }
        }
    }
    return out.str();
}

} // namespace quillon::oracle
