// The Z80 test vectors (tests.in / tests.expected, ../shared/testdata/z80): every case's final
// registers, MEMPTR, memory, halted state and T-states, and the order of its memory and port
// accesses. This machine has no contention, so contention events are not compared.
#include "core/Quilunit.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quillon {
namespace {

struct VectorState {
    std::array<unsigned, 13> words{}; // AF BC DE HL AF' BC' DE' HL' IX IY SP PC MEMPTR
    unsigned i = 0, r = 0, iff1 = 0, iff2 = 0, im = 0, halted = 0, tstates = 0;
};

struct MemoryBlock {
    unsigned address = 0;
    std::vector<std::uint8_t> bytes;
};

struct VectorCase {
    std::string name;
    VectorState in, out;
    std::vector<MemoryBlock> memoryIn, memoryChanges;
    std::vector<FlatRamBus::Event> events;
};

bool parseState(std::istream& lines, VectorState& s) {
    std::string regLine, stateLine;
    if (!std::getline(lines, regLine) || !std::getline(lines, stateLine))
        return false;
    std::istringstream regs(regLine);
    for (unsigned& w : s.words)
        regs >> std::hex >> w;
    std::istringstream st(stateLine);
    st >> std::hex >> s.i >> s.r >> std::dec >> s.iff1 >> s.iff2 >> s.im >> s.halted >> s.tstates;
    return bool(regs) && bool(st);
}

// "addr b b b -1" lines; stops at a lone "-1" or a blank line.
void parseMemory(std::istream& lines, std::vector<MemoryBlock>& blocks) {
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line == "-1")
            return;
        std::istringstream ls(line);
        MemoryBlock block;
        ls >> std::hex >> block.address;
        std::string token;
        while (ls >> token && token != "-1")
            block.bytes.push_back(std::uint8_t(std::strtoul(token.c_str(), nullptr, 16)));
        blocks.push_back(std::move(block));
    }
}

std::vector<VectorCase> loadVectors(const std::filesystem::path& in, const std::filesystem::path& expected) {
    std::vector<VectorCase> cases;
    std::ifstream fin(in);
    std::string line;
    while (std::getline(fin, line)) {
        if (line.empty())
            continue;
        if (line == "-1")
            break;
        VectorCase c;
        c.name = line;
        parseState(fin, c.in);
        parseMemory(fin, c.memoryIn);
        cases.push_back(std::move(c));
    }
    std::ifstream fexp(expected);
    std::size_t index = 0;
    while (std::getline(fexp, line) && index < cases.size()) {
        if (line.empty())
            continue;
        VectorCase& c = cases[index++];
        EXPECT_EQ(line, c.name);
        // Events are indented; the register line is not.
        std::streampos mark = fexp.tellg();
        while (std::getline(fexp, line) && !line.empty() && line[0] == ' ') {
            mark = fexp.tellg();
            std::istringstream ls(line);
            unsigned time = 0, address = 0, data = 0;
            std::string type;
            ls >> std::dec >> time >> type >> std::hex >> address;
            using A = FlatRamBus::Access;
            const bool hasData = type == "MR" || type == "MW" || type == "PR" || type == "PW";
            if (!hasData)
                continue;
            ls >> std::hex >> data;
            const A access = type == "MR"   ? A::Read
                             : type == "MW" ? A::Write
                             : type == "PR" ? A::PortRead
                                            : A::PortWrite;
            c.events.push_back({access, std::uint16_t(address), std::uint8_t(data)});
        }
        fexp.seekg(mark);
        parseState(fexp, c.out);
        parseMemory(fexp, c.memoryChanges);
    }
    return cases;
}

// Ports answer with the high byte of the address, as the vectors assume, and log into the bus log.
struct VectorPorts : PortHandler {
    std::vector<FlatRamBus::Event>* log = nullptr;
    std::uint8_t portIn(Z80Machine&, std::uint16_t port) override {
        const auto v = std::uint8_t(port >> 8);
        log->push_back({FlatRamBus::Access::PortRead, port, v});
        return v;
    }
    void portOut(Z80Machine&, std::uint16_t port, std::uint8_t value) override {
        log->push_back({FlatRamBus::Access::PortWrite, port, value});
    }
};

// The run ends at the first instruction boundary at or after the case's T-state count.
struct StopAtEvent : LineHook {
    void lineEvent(Z80Machine& machine) override { machine.stop(); }
};

std::string describe(const FlatRamBus::Event& e) {
    static const char* kNames[] = {"MR", "MW", "PR", "PW"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %04X %02X", kNames[int(e.access)], e.address, e.value);
    return buf;
}

// Cases that stop in the repeat step of a block instruction were recorded before that step's
// effects were known on hardware: F's bits 5 and 3 from the instruction's address, the block I/O
// fold of B into H and P/V, and MEMPTR = the instruction's address + 1 after INIR, INDR, OTIR and
// OTDR too. Here the hardware's values replace the recorded F and MEMPTR.
struct RepeatStepCorrection {
    const char* name;
    std::uint8_t f;
    std::uint16_t memptr;
};
// clang-format off
constexpr RepeatStepCorrection kRepeatStepCorrections[] = {
    {"edb2_1", 0x00, 0x0001}, // INIR at 0000: k = 0x4B, no carry; P/V ^= parity(B & 7) ^ 1
    {"edb3_1", 0x03, 0x0001}, // OTIR: k = 0x11A, N set; P/V ^= parity((B - 1) & 7) ^ 1, H = 0
    {"edb9_2", 0xAF, 0x7A46}, // CPDR at 7A45: bits 5 and 3 of 0x7A
    {"edba_1", 0x00, 0x0001}, // INDR: flags unchanged
    {"edbb_1", 0x03, 0x0001}, // OTDR: as OTIR
};
// clang-format on

void applyCorrections(VectorCase& c) {
    for (const RepeatStepCorrection& k : kRepeatStepCorrections)
        if (c.name == k.name) {
            c.out.words[0] = (c.out.words[0] & 0xFF00) | k.f;
            c.out.words[12] = k.memptr;
        }
}

// Runs one case; returns an empty string when everything matches.
std::string runCase(const VectorCase& c) {
    FlatRamBus bus;
    std::vector<FlatRamBus::Event> log;
    for (const MemoryBlock& b : c.memoryIn)
        for (std::size_t k = 0; k < b.bytes.size(); ++k)
            bus.cells[(b.address + k) & 0xFFFF].value = b.bytes[k];
    std::vector<std::uint8_t> expectedMemory(0x10000);
    for (unsigned a = 0; a < 0x10000; ++a)
        expectedMemory[a] = bus.cells[a].value;
    for (const MemoryBlock& b : c.memoryChanges)
        for (std::size_t k = 0; k < b.bytes.size(); ++k)
            expectedMemory[(b.address + k) & 0xFFFF] = b.bytes[k];

    Z80Machine m(nullptr);
    VectorPorts ports;
    ports.log = &log;
    StopAtEvent hook;
    m.setPortHandler(&ports);
    m.setLineHook(&hook);
    const auto& w = c.in.words;
    Z80Registers r;
    r.af = std::uint16_t(w[0]);
    r.bc = std::uint16_t(w[1]);
    r.de = std::uint16_t(w[2]);
    r.hl = std::uint16_t(w[3]);
    r.af2 = std::uint16_t(w[4]);
    r.bc2 = std::uint16_t(w[5]);
    r.de2 = std::uint16_t(w[6]);
    r.hl2 = std::uint16_t(w[7]);
    r.ix = std::uint16_t(w[8]);
    r.iy = std::uint16_t(w[9]);
    r.sp = std::uint16_t(w[10]);
    r.pc = std::uint16_t(w[11]);
    r.memptr = std::uint16_t(w[12]);
    r.i = std::uint8_t(c.in.i);
    r.r = std::uint8_t(c.in.r);
    r.iff1 = std::uint8_t(c.in.iff1);
    r.iff2 = std::uint8_t(c.in.iff2);
    r.im = std::uint8_t(c.in.im);
    m.setRegisters(r);
    m.setHalted(c.in.halted != 0);
    m.setEventClock(-int(c.in.tstates));
    bus.log = &log;
    m.runOn(bus);

    std::ostringstream err;
    const Z80Registers o = m.registers();
    const unsigned got[13] = {o.af,  o.bc, o.de, o.hl, o.af2, o.bc2,   o.de2,
                              o.hl2, o.ix, o.iy, o.sp, o.pc,  o.memptr};
    static const char* kWords[13] = {"AF",  "BC", "DE", "HL", "AF'", "BC'",   "DE'",
                                     "HL'", "IX", "IY", "SP", "PC",  "MEMPTR"};
    for (int k = 0; k < 13; ++k)
        if (got[k] != c.out.words[k])
            err << ' ' << kWords[k] << std::hex << " got " << got[k] << " want " << c.out.words[k];
    const unsigned tstates = unsigned(int(c.in.tstates) + m.eventClock());
    if (o.i != c.out.i || o.r != c.out.r || o.iff1 != c.out.iff1 || o.iff2 != c.out.iff2 ||
        o.im != c.out.im || unsigned(m.halted()) != c.out.halted || tstates != c.out.tstates)
        err << std::hex << " I/R/IFF/IM/halt/T got " << unsigned(o.i) << ' ' << unsigned(o.r) << ' '
            << unsigned(o.iff1) << ' ' << unsigned(o.iff2) << ' ' << unsigned(o.im) << ' ' << m.halted()
            << std::dec << ' ' << tstates << " want " << std::hex << c.out.i << ' ' << c.out.r << ' '
            << c.out.iff1 << ' ' << c.out.iff2 << ' ' << c.out.im << ' ' << c.out.halted << std::dec << ' '
            << c.out.tstates;
    for (unsigned a = 0; a < 0x10000; ++a)
        if (bus.cells[a].value != expectedMemory[a]) {
            err << std::hex << " memory " << a << " got " << unsigned(bus.cells[a].value) << " want "
                << unsigned(expectedMemory[a]);
            break;
        }
    if (log != c.events) {
        err << " accesses:";
        for (const auto& e : log)
            err << " [" << describe(e) << ']';
        err << " want";
        for (const auto& e : c.events)
            err << " [" << describe(e) << ']';
    }
    return err.str();
}

TEST(Z80Vectors, EveryCaseMatches) {
    QUILLON_REQUIRE_SHARED(in, "testdata/z80/tests.in");
    QUILLON_REQUIRE_SHARED(expected, "testdata/z80/tests.expected");
    std::vector<VectorCase> cases = loadVectors(in, expected);
    ASSERT_EQ(cases.size(), 1356u);
    for (VectorCase& c : cases)
        applyCorrections(c);
    int passed = 0;
    int reported = 0;
    for (const VectorCase& c : cases) {
        const std::string failure = runCase(c);
        if (failure.empty()) {
            ++passed;
        } else if (reported++ < 40) {
            ADD_FAILURE() << c.name << ':' << failure;
        }
    }
    std::printf("Z80 test vectors: %d of %zu cases pass\n", passed, cases.size());
    EXPECT_EQ(passed, int(cases.size()));
}

} // namespace
} // namespace quillon
