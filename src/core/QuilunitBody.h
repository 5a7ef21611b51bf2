// QuilunitBody: the instruction body of the processor and the bus policies it runs on.
// Included only by the processor's own sources: Quilunit.cpp (the machine's buses) and
// QuilunitRamBus.cpp (the plain 64K RAM of tests and benchmarks).
#pragma once

#include "core/Quilunit.h"
#include "core/Z80Tables.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace quillon {

namespace z80bus {

using namespace z80;

template <int N> using I = std::integral_constant<int, N>;

constexpr std::int64_t kNever = INT64_MIN;

// The opcode registers of the instruction in progress: op is the fetch index of its first byte
// (value | breakpoint bit << 8), op2 the opcode a prefix led to (kOp2IndexCb added after DD CB or
// FD CB). op = kOpNow marks work whose writes happen at its start (interrupt acceptance, the
// steps of the fast block mode).
constexpr std::uint32_t kOpNow = 1u << 16;
constexpr std::uint32_t kOp2IndexCb = 1u << 8;

// How far the event counter has run since the fetch of the instruction in progress, at any of its
// memory or port writes: its table entries, and the 7 T-states CALL cc adds before it pushes.
constexpr std::int64_t instructionTime(std::uint32_t op, std::uint32_t op2) {
    if (op == kOpNow)
        return 0;
    switch (op & 0xFF) {
    case 0xCB:
        return kMainTiming[0xCB] + kCbTiming[op2 & 0xFF];
    case 0xED:
        return kMainTiming[0xED] + kEdTiming[op2 & 0xFF];
    case 0xDD:
    case 0xFD:
        if (op2 & kOp2IndexCb)
            return kMainTiming[0xDD] + kIndexTiming[0xCB] + kIndexCbTiming[op2 & 0xFF];
        return kMainTiming[0xDD] + kIndexTiming[op2 & 0xFF];
    default: {
        const bool callTaken = (op & 0xC7) == 0xC4;
        return kMainTiming[op & 0x1FF] + (callTaken ? 7 * Z80Machine::kTState : 0);
    }
    }
}

// Bus policies: how the instruction body reaches a cell. Every access of an instruction goes
// through one of these in instruction order; the clock argument lets a timing model add T-states.

// Flat 48K: the cells of 0x0000-0xFFFF in one array; writes below 0x4000 are dropped.
struct Flat48Bus {
    MemoryCell* cells;
    explicit Flat48Bus(BankedMemory& memory) : cells(memory.flatCells()) {}
    std::uint32_t fetch(std::uint16_t a, std::int64_t&) const {
        std::uint16_t v;
        std::memcpy(&v, &cells[a], 2);
        return v;
    }
    std::uint8_t read(std::uint16_t a, std::int64_t&) const { return cells[a].value; }
    void write(std::uint16_t a, std::uint8_t v, std::int64_t&) const {
        if (a >= 0x4000)
            cells[a].value = v;
    }
    std::uint8_t peek(std::uint16_t a) const { return cells[a].value; }
    MemoryCell& cell(std::uint16_t a) const { return cells[a]; }
    // The displayed screen (bitmap and attributes) is bank 5 at 0x4000.
    bool screenWrite(std::uint16_t a) const { return std::uint16_t(a - 0x4000) < 0x1B00; }
    void reload(BankedMemory&) {}
};

// Paged 128K: read and write tables of the current configuration; ROM writes land in the discard
// block.
struct PagedBus {
    const PageTable* table;
    const MemoryCell* screen;
    explicit PagedBus(BankedMemory& memory) : table(memory.pageTable()), screen(memory.screenCells()) {}
    std::uint32_t fetch(std::uint16_t a, std::int64_t&) const {
        std::uint16_t v;
        std::memcpy(&v, &table->read[a >> 14][a & 0x3FFF], 2);
        return v;
    }
    std::uint8_t read(std::uint16_t a, std::int64_t&) const { return table->read[a >> 14][a & 0x3FFF].value; }
    void write(std::uint16_t a, std::uint8_t v, std::int64_t&) const {
        table->write[a >> 14][a & 0x3FFF].value = v;
    }
    std::uint8_t peek(std::uint16_t a) const { return table->read[a >> 14][a & 0x3FFF].value; }
    MemoryCell& cell(std::uint16_t a) const { return table->read[a >> 14][a & 0x3FFF]; }
    // The displayed screen is bank 5 or 7, wherever it is paged in.
    bool screenWrite(std::uint16_t a) const {
        return (a & 0x3FFF) < 0x1B00 && table->write[a >> 14] == screen;
    }
    void reload(BankedMemory& memory) {
        table = memory.pageTable();
        screen = memory.screenCells();
    }
};

// Plain 64K RAM with an optional access log.
struct RamBus {
    MemoryCell* cells;
    std::vector<FlatRamBus::Event>* log;
    explicit RamBus(FlatRamBus& bus) : cells(bus.cells.data()), log(bus.log) {}
    void note(FlatRamBus::Access access, std::uint16_t a, std::uint8_t v) const {
        if (log)
            log->push_back({access, a, v});
    }
    std::uint32_t fetch(std::uint16_t a, std::int64_t&) const {
        std::uint16_t v;
        std::memcpy(&v, &cells[a], 2);
        note(FlatRamBus::Access::Read, a, std::uint8_t(v));
        return v;
    }
    std::uint8_t read(std::uint16_t a, std::int64_t&) const {
        note(FlatRamBus::Access::Read, a, cells[a].value);
        return cells[a].value;
    }
    void write(std::uint16_t a, std::uint8_t v, std::int64_t&) const {
        note(FlatRamBus::Access::Write, a, v);
        cells[a].value = v;
    }
    std::uint8_t peek(std::uint16_t a) const { return cells[a].value; }
    MemoryCell& cell(std::uint16_t a) const { return cells[a]; }
    bool screenWrite(std::uint16_t) const { return false; }
    void reload(BankedMemory&) {}
};

} // namespace z80bus

// The instruction body. Handlers are labels; each ends by testing the continuation and
// dispatching the next opcode itself (threaded code), so the working registers stay in locals.
// Label addresses and computed gotos are GNU extensions supported by GCC and Clang.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// clang-format off
// Dispatch of the next instruction: the event test, the opcode fetch (value and breakpoint bit as
// one 9-bit index), the timing add and the jump. Stop requests and single steps take effect in
// the event path, so the fetch itself tests nothing else.
#define QZ_FETCH_FROM(table, eventLabel)                                                                   \
    do {                                                                                                   \
        if (ev >= 0) [[unlikely]]                                                                          \
            goto eventLabel;                                                                               \
        asm volatile("" : "+r"(self));                                                                     \
        op = bus.fetch(pc, ev);                                                                            \
        pc = std::uint16_t(pc + 1);                                                                        \
        ev += kMainTiming[op];                                                                             \
        goto* table[op];                                                                                   \
    } while (0)
// End of an instruction. SCF and CCF take X and Y from (Q ^ F) | A, where Q is F when the
// instruction before changed the flags, else 0: instead of storing Q each time, an instruction that
// changed the flags dispatches through kMainF, whose SCF and CCF know it.
#define NEXT QZ_FETCH_FROM(kMain, event)
#define NEXTF QZ_FETCH_FROM(kMainF, eventF)
#define QZ_NEXT_IF(changedFlags)                                                                           \
    do {                                                                                                   \
        if (changedFlags)                                                                                  \
            NEXTF;                                                                                         \
        else                                                                                               \
            NEXT;                                                                                          \
    } while (0)
// Continue with the Q kept in m_q (after an event or a breakpoint pass).
#define QZ_RESUME()                                                                                        \
    do {                                                                                                   \
        if (m_q)                                                                                           \
            QZ_FETCH_FROM(kMainF, eventKeepQ);                                                             \
        else                                                                                               \
            QZ_FETCH_FROM(kMain, eventKeepQ);                                                              \
    } while (0)

// The 0x40-0xBF handlers, named after the form each covers, and their opcodes.
// clang-format off
#define QZ_LD_ALU_FORMS(M) \
    M(LD_r_r_40, 40) M(LD_r_r_41, 41) M(LD_r_r_42, 42) M(LD_r_r_43, 43) \
    M(LD_r_r_44, 44) M(LD_r_r_45, 45) M(LD_r_iHL_46, 46) M(LD_r_r_47, 47) \
    M(LD_r_r_48, 48) M(LD_r_r_49, 49) M(LD_r_r_4A, 4A) M(LD_r_r_4B, 4B) \
    M(LD_r_r_4C, 4C) M(LD_r_r_4D, 4D) M(LD_r_iHL_4E, 4E) M(LD_r_r_4F, 4F) \
    M(LD_r_r_50, 50) M(LD_r_r_51, 51) M(LD_r_r_52, 52) M(LD_r_r_53, 53) \
    M(LD_r_r_54, 54) M(LD_r_r_55, 55) M(LD_r_iHL_56, 56) M(LD_r_r_57, 57) \
    M(LD_r_r_58, 58) M(LD_r_r_59, 59) M(LD_r_r_5A, 5A) M(LD_r_r_5B, 5B) \
    M(LD_r_r_5C, 5C) M(LD_r_r_5D, 5D) M(LD_r_iHL_5E, 5E) M(LD_r_r_5F, 5F) \
    M(LD_r_r_60, 60) M(LD_r_r_61, 61) M(LD_r_r_62, 62) M(LD_r_r_63, 63) \
    M(LD_r_r_64, 64) M(LD_r_r_65, 65) M(LD_r_iHL_66, 66) M(LD_r_r_67, 67) \
    M(LD_r_r_68, 68) M(LD_r_r_69, 69) M(LD_r_r_6A, 6A) M(LD_r_r_6B, 6B) \
    M(LD_r_r_6C, 6C) M(LD_r_r_6D, 6D) M(LD_r_iHL_6E, 6E) M(LD_r_r_6F, 6F) \
    M(LD_iHL_r_70, 70) M(LD_iHL_r_71, 71) M(LD_iHL_r_72, 72) M(LD_iHL_r_73, 73) \
    M(LD_iHL_r_74, 74) M(LD_iHL_r_75, 75) M(LD_iHL_r_77, 77) M(LD_r_r_78, 78) \
    M(LD_r_r_79, 79) M(LD_r_r_7A, 7A) M(LD_r_r_7B, 7B) M(LD_r_r_7C, 7C) \
    M(LD_r_r_7D, 7D) M(LD_r_iHL_7E, 7E) M(LD_r_r_7F, 7F) M(ALU_A_r_80, 80) \
    M(ALU_A_r_81, 81) M(ALU_A_r_82, 82) M(ALU_A_r_83, 83) M(ALU_A_r_84, 84) \
    M(ALU_A_r_85, 85) M(ALU_A_iHL_86, 86) M(ALU_A_r_87, 87) M(ALU_A_r_88, 88) \
    M(ALU_A_r_89, 89) M(ALU_A_r_8A, 8A) M(ALU_A_r_8B, 8B) M(ALU_A_r_8C, 8C) \
    M(ALU_A_r_8D, 8D) M(ALU_A_iHL_8E, 8E) M(ALU_A_r_8F, 8F) M(ALU_A_r_90, 90) \
    M(ALU_A_r_91, 91) M(ALU_A_r_92, 92) M(ALU_A_r_93, 93) M(ALU_A_r_94, 94) \
    M(ALU_A_r_95, 95) M(ALU_A_iHL_96, 96) M(ALU_A_r_97, 97) M(ALU_A_r_98, 98) \
    M(ALU_A_r_99, 99) M(ALU_A_r_9A, 9A) M(ALU_A_r_9B, 9B) M(ALU_A_r_9C, 9C) \
    M(ALU_A_r_9D, 9D) M(ALU_A_iHL_9E, 9E) M(ALU_A_r_9F, 9F) M(ALU_A_r_A0, A0) \
    M(ALU_A_r_A1, A1) M(ALU_A_r_A2, A2) M(ALU_A_r_A3, A3) M(ALU_A_r_A4, A4) \
    M(ALU_A_r_A5, A5) M(ALU_A_iHL_A6, A6) M(ALU_A_r_A7, A7) M(ALU_A_r_A8, A8) \
    M(ALU_A_r_A9, A9) M(ALU_A_r_AA, AA) M(ALU_A_r_AB, AB) M(ALU_A_r_AC, AC) \
    M(ALU_A_r_AD, AD) M(ALU_A_iHL_AE, AE) M(ALU_A_r_AF, AF) M(ALU_A_r_B0, B0) \
    M(ALU_A_r_B1, B1) M(ALU_A_r_B2, B2) M(ALU_A_r_B3, B3) M(ALU_A_r_B4, B4) \
    M(ALU_A_r_B5, B5) M(ALU_A_iHL_B6, B6) M(ALU_A_r_B7, B7) M(ALU_A_r_B8, B8) \
    M(ALU_A_r_B9, B9) M(ALU_A_r_BA, BA) M(ALU_A_r_BB, BB) M(ALU_A_r_BC, BC) \
    M(ALU_A_r_BD, BD) M(ALU_A_iHL_BE, BE) M(ALU_A_r_BF, BF)
// The same opcodes after DD or FD where they use IXH, IXL or (IX+d) (IYH, IYL, (IY+d)).
#define QZ_INDEX_LD_ALU_FORMS(M) \
    M(LD_r_r_XY_44, 44) M(LD_r_r_XY_45, 45) M(LD_r_iXYd_46, 46) M(LD_r_r_XY_4C, 4C) \
    M(LD_r_r_XY_4D, 4D) M(LD_r_iXYd_4E, 4E) M(LD_r_r_XY_54, 54) M(LD_r_r_XY_55, 55) \
    M(LD_r_iXYd_56, 56) M(LD_r_r_XY_5C, 5C) M(LD_r_r_XY_5D, 5D) M(LD_r_iXYd_5E, 5E) \
    M(LD_r_r_XY_60, 60) M(LD_r_r_XY_61, 61) M(LD_r_r_XY_62, 62) M(LD_r_r_XY_63, 63) \
    M(LD_r_r_XY_64, 64) M(LD_r_r_XY_65, 65) M(LD_r_iXYd_66, 66) M(LD_r_r_XY_67, 67) \
    M(LD_r_r_XY_68, 68) M(LD_r_r_XY_69, 69) M(LD_r_r_XY_6A, 6A) M(LD_r_r_XY_6B, 6B) \
    M(LD_r_r_XY_6C, 6C) M(LD_r_r_XY_6D, 6D) M(LD_r_iXYd_6E, 6E) M(LD_r_r_XY_6F, 6F) \
    M(LD_iXYd_r_70, 70) M(LD_iXYd_r_71, 71) M(LD_iXYd_r_72, 72) M(LD_iXYd_r_73, 73) \
    M(LD_iXYd_r_74, 74) M(LD_iXYd_r_75, 75) M(LD_iXYd_r_77, 77) M(LD_r_r_XY_7C, 7C) \
    M(LD_r_r_XY_7D, 7D) M(LD_r_iXYd_7E, 7E) M(ALU_A_XYhl_84, 84) M(ALU_A_XYhl_85, 85) \
    M(ALU_A_iXYd_86, 86) M(ALU_A_XYhl_8C, 8C) M(ALU_A_XYhl_8D, 8D) M(ALU_A_iXYd_8E, 8E) \
    M(ALU_A_XYhl_94, 94) M(ALU_A_XYhl_95, 95) M(ALU_A_iXYd_96, 96) M(ALU_A_XYhl_9C, 9C) \
    M(ALU_A_XYhl_9D, 9D) M(ALU_A_iXYd_9E, 9E) M(ALU_A_XYhl_A4, A4) M(ALU_A_XYhl_A5, A5) \
    M(ALU_A_iXYd_A6, A6) M(ALU_A_XYhl_AC, AC) M(ALU_A_XYhl_AD, AD) M(ALU_A_iXYd_AE, AE) \
    M(ALU_A_XYhl_B4, B4) M(ALU_A_XYhl_B5, B5) M(ALU_A_iXYd_B6, B6) M(ALU_A_XYhl_BC, BC) \
    M(ALU_A_XYhl_BD, BD) M(ALU_A_iXYd_BE, BE)
// clang-format on

// The main dispatch grid, written once. Cells written QZ_V(main, afterF, index) differ in the
// variant grids: afterF is the cell after an instruction that changed the flags (SCF and CCF
// read Q), index the cell after DD or FD. Every other cell is the same in all three.
#define QZ_MAIN_GRID(C, V)                                                                                 \
    C(NOP) C(LD_BC_nn) C(LD_iBC_A) C(INC_BC) C(INC_B) C(DEC_B) C(LD_B_n) C(RLCA) \
    C(EX_AF_AF) V(ADD_HL_BC, ADD_HL_BC, ADD_XY_BC) C(LD_A_iBC) C(DEC_BC) C(INC_C) C(DEC_C) C(LD_C_n) C(RRCA) \
    C(DJNZ) C(LD_DE_nn) C(LD_iDE_A) C(INC_DE) C(INC_D) C(DEC_D) C(LD_D_n) C(RLA) \
    C(JR) V(ADD_HL_DE, ADD_HL_DE, ADD_XY_DE) C(LD_A_iDE) C(DEC_DE) C(INC_E) C(DEC_E) C(LD_E_n) C(RRA) \
    C(JR_NZ) V(LD_HL_nn, LD_HL_nn, LD_XY_nn) V(LD_inn_HL, LD_inn_HL, LD_inn_XY) V(INC_HL, INC_HL, INC_XY) V(INC_H, INC_H, INC_XYH) V(DEC_H, DEC_H, DEC_XYH) V(LD_H_n, LD_H_n, LD_XYH_n) C(DAA) \
    C(JR_Z) V(ADD_HL_HL, ADD_HL_HL, ADD_XY_XY) V(LD_HL_inn, LD_HL_inn, LD_XY_inn) V(DEC_HL, DEC_HL, DEC_XY) V(INC_L, INC_L, INC_XYL) V(DEC_L, DEC_L, DEC_XYL) V(LD_L_n, LD_L_n, LD_XYL_n) C(CPL) \
    C(JR_NC) C(LD_SP_nn) C(LD_inn_A) C(INC_SP) V(INC_iHL, INC_iHL, INC_iXYd) V(DEC_iHL, DEC_iHL, DEC_iXYd) V(LD_iHL_n, LD_iHL_n, LD_iXYd_n) V(SCF, SCF_F, SCF) \
    C(JR_C) V(ADD_HL_SP, ADD_HL_SP, ADD_XY_SP) C(LD_A_inn) C(DEC_SP) C(INC_A) C(DEC_A) C(LD_A_n) V(CCF, CCF_F, CCF) \
    C(LD_r_r_40) C(LD_r_r_41) C(LD_r_r_42) C(LD_r_r_43) V(LD_r_r_44, LD_r_r_44, LD_r_r_XY_44) V(LD_r_r_45, LD_r_r_45, LD_r_r_XY_45) V(LD_r_iHL_46, LD_r_iHL_46, LD_r_iXYd_46) C(LD_r_r_47) \
    C(LD_r_r_48) C(LD_r_r_49) C(LD_r_r_4A) C(LD_r_r_4B) V(LD_r_r_4C, LD_r_r_4C, LD_r_r_XY_4C) V(LD_r_r_4D, LD_r_r_4D, LD_r_r_XY_4D) V(LD_r_iHL_4E, LD_r_iHL_4E, LD_r_iXYd_4E) C(LD_r_r_4F) \
    C(LD_r_r_50) C(LD_r_r_51) C(LD_r_r_52) C(LD_r_r_53) V(LD_r_r_54, LD_r_r_54, LD_r_r_XY_54) V(LD_r_r_55, LD_r_r_55, LD_r_r_XY_55) V(LD_r_iHL_56, LD_r_iHL_56, LD_r_iXYd_56) C(LD_r_r_57) \
    C(LD_r_r_58) C(LD_r_r_59) C(LD_r_r_5A) C(LD_r_r_5B) V(LD_r_r_5C, LD_r_r_5C, LD_r_r_XY_5C) V(LD_r_r_5D, LD_r_r_5D, LD_r_r_XY_5D) V(LD_r_iHL_5E, LD_r_iHL_5E, LD_r_iXYd_5E) C(LD_r_r_5F) \
    V(LD_r_r_60, LD_r_r_60, LD_r_r_XY_60) V(LD_r_r_61, LD_r_r_61, LD_r_r_XY_61) V(LD_r_r_62, LD_r_r_62, LD_r_r_XY_62) V(LD_r_r_63, LD_r_r_63, LD_r_r_XY_63) V(LD_r_r_64, LD_r_r_64, LD_r_r_XY_64) V(LD_r_r_65, LD_r_r_65, LD_r_r_XY_65) V(LD_r_iHL_66, LD_r_iHL_66, LD_r_iXYd_66) V(LD_r_r_67, LD_r_r_67, LD_r_r_XY_67) \
    V(LD_r_r_68, LD_r_r_68, LD_r_r_XY_68) V(LD_r_r_69, LD_r_r_69, LD_r_r_XY_69) V(LD_r_r_6A, LD_r_r_6A, LD_r_r_XY_6A) V(LD_r_r_6B, LD_r_r_6B, LD_r_r_XY_6B) V(LD_r_r_6C, LD_r_r_6C, LD_r_r_XY_6C) V(LD_r_r_6D, LD_r_r_6D, LD_r_r_XY_6D) V(LD_r_iHL_6E, LD_r_iHL_6E, LD_r_iXYd_6E) V(LD_r_r_6F, LD_r_r_6F, LD_r_r_XY_6F) \
    V(LD_iHL_r_70, LD_iHL_r_70, LD_iXYd_r_70) V(LD_iHL_r_71, LD_iHL_r_71, LD_iXYd_r_71) V(LD_iHL_r_72, LD_iHL_r_72, LD_iXYd_r_72) V(LD_iHL_r_73, LD_iHL_r_73, LD_iXYd_r_73) V(LD_iHL_r_74, LD_iHL_r_74, LD_iXYd_r_74) V(LD_iHL_r_75, LD_iHL_r_75, LD_iXYd_r_75) C(HALT) V(LD_iHL_r_77, LD_iHL_r_77, LD_iXYd_r_77) \
    C(LD_r_r_78) C(LD_r_r_79) C(LD_r_r_7A) C(LD_r_r_7B) V(LD_r_r_7C, LD_r_r_7C, LD_r_r_XY_7C) V(LD_r_r_7D, LD_r_r_7D, LD_r_r_XY_7D) V(LD_r_iHL_7E, LD_r_iHL_7E, LD_r_iXYd_7E) C(LD_r_r_7F) \
    C(ALU_A_r_80) C(ALU_A_r_81) C(ALU_A_r_82) C(ALU_A_r_83) V(ALU_A_r_84, ALU_A_r_84, ALU_A_XYhl_84) V(ALU_A_r_85, ALU_A_r_85, ALU_A_XYhl_85) V(ALU_A_iHL_86, ALU_A_iHL_86, ALU_A_iXYd_86) C(ALU_A_r_87) \
    C(ALU_A_r_88) C(ALU_A_r_89) C(ALU_A_r_8A) C(ALU_A_r_8B) V(ALU_A_r_8C, ALU_A_r_8C, ALU_A_XYhl_8C) V(ALU_A_r_8D, ALU_A_r_8D, ALU_A_XYhl_8D) V(ALU_A_iHL_8E, ALU_A_iHL_8E, ALU_A_iXYd_8E) C(ALU_A_r_8F) \
    C(ALU_A_r_90) C(ALU_A_r_91) C(ALU_A_r_92) C(ALU_A_r_93) V(ALU_A_r_94, ALU_A_r_94, ALU_A_XYhl_94) V(ALU_A_r_95, ALU_A_r_95, ALU_A_XYhl_95) V(ALU_A_iHL_96, ALU_A_iHL_96, ALU_A_iXYd_96) C(ALU_A_r_97) \
    C(ALU_A_r_98) C(ALU_A_r_99) C(ALU_A_r_9A) C(ALU_A_r_9B) V(ALU_A_r_9C, ALU_A_r_9C, ALU_A_XYhl_9C) V(ALU_A_r_9D, ALU_A_r_9D, ALU_A_XYhl_9D) V(ALU_A_iHL_9E, ALU_A_iHL_9E, ALU_A_iXYd_9E) C(ALU_A_r_9F) \
    C(ALU_A_r_A0) C(ALU_A_r_A1) C(ALU_A_r_A2) C(ALU_A_r_A3) V(ALU_A_r_A4, ALU_A_r_A4, ALU_A_XYhl_A4) V(ALU_A_r_A5, ALU_A_r_A5, ALU_A_XYhl_A5) V(ALU_A_iHL_A6, ALU_A_iHL_A6, ALU_A_iXYd_A6) C(ALU_A_r_A7) \
    C(ALU_A_r_A8) C(ALU_A_r_A9) C(ALU_A_r_AA) C(ALU_A_r_AB) V(ALU_A_r_AC, ALU_A_r_AC, ALU_A_XYhl_AC) V(ALU_A_r_AD, ALU_A_r_AD, ALU_A_XYhl_AD) V(ALU_A_iHL_AE, ALU_A_iHL_AE, ALU_A_iXYd_AE) C(ALU_A_r_AF) \
    C(ALU_A_r_B0) C(ALU_A_r_B1) C(ALU_A_r_B2) C(ALU_A_r_B3) V(ALU_A_r_B4, ALU_A_r_B4, ALU_A_XYhl_B4) V(ALU_A_r_B5, ALU_A_r_B5, ALU_A_XYhl_B5) V(ALU_A_iHL_B6, ALU_A_iHL_B6, ALU_A_iXYd_B6) C(ALU_A_r_B7) \
    C(ALU_A_r_B8) C(ALU_A_r_B9) C(ALU_A_r_BA) C(ALU_A_r_BB) V(ALU_A_r_BC, ALU_A_r_BC, ALU_A_XYhl_BC) V(ALU_A_r_BD, ALU_A_r_BD, ALU_A_XYhl_BD) V(ALU_A_iHL_BE, ALU_A_iHL_BE, ALU_A_iXYd_BE) C(ALU_A_r_BF) \
    C(RET_NZ) C(POP_BC) C(JP_NZ) C(JP) C(CALL_NZ) C(PUSH_BC) C(ADD_A_n) C(RST_00) \
    C(RET_Z) C(RET) C(JP_Z) V(prefix_CB, prefix_CB, prefix_XYCB) C(CALL_Z) C(CALL) C(ADC_A_n) C(RST_08) \
    C(RET_NC) C(POP_DE) C(JP_NC) C(OUT_in_A) C(CALL_NC) C(PUSH_DE) C(SUB_n) C(RST_10) \
    C(RET_C) C(EXX) C(JP_C) C(IN_A_in) C(CALL_C) C(prefix_DD) C(SBC_A_n) C(RST_18) \
    C(RET_PO) V(POP_HL, POP_HL, POP_XY) C(JP_PO) V(EX_iSP_HL, EX_iSP_HL, EX_iSP_XY) C(CALL_PO) V(PUSH_HL, PUSH_HL, PUSH_XY) C(AND_n) C(RST_20) \
    C(RET_PE) V(JP_HL, JP_HL, JP_XY) C(JP_PE) C(EX_DE_HL) C(CALL_PE) C(prefix_ED) C(XOR_n) C(RST_28) \
    C(RET_P) C(POP_AF) C(JP_P) C(DI) C(CALL_P) C(PUSH_AF) C(OR_n) C(RST_30) \
    C(RET_M) V(LD_SP_HL, LD_SP_HL, LD_SP_XY) C(JP_M) C(EI) C(CALL_M) C(prefix_FD) C(CP_n) C(RST_38)

// The ED forms decoded per opcode (NEG, RETN, IM and the no-operation opcodes have one label each).
// clang-format off
#define QZ_ED_FORMS(M) \
    M(IN_r_iC_40, 40) M(OUT_iC_r_41, 41) M(SBC_HL_rr_42, 42) M(LD_inn_rr_43, 43) \
    M(IN_r_iC_48, 48) M(OUT_iC_r_49, 49) M(ADC_HL_rr_4A, 4A) M(LD_rr_inn_4B, 4B) \
    M(IN_r_iC_50, 50) M(OUT_iC_r_51, 51) M(SBC_HL_rr_52, 52) M(LD_inn_rr_53, 53) \
    M(IN_r_iC_58, 58) M(OUT_iC_r_59, 59) M(ADC_HL_rr_5A, 5A) M(LD_rr_inn_5B, 5B) \
    M(IN_r_iC_60, 60) M(OUT_iC_r_61, 61) M(SBC_HL_rr_62, 62) M(LD_inn_rr_63, 63) \
    M(IN_r_iC_68, 68) M(OUT_iC_r_69, 69) M(ADC_HL_rr_6A, 6A) M(LD_rr_inn_6B, 6B) \
    M(IN_r_iC_70, 70) M(OUT_iC_r_71, 71) M(SBC_HL_rr_72, 72) M(LD_inn_rr_73, 73) \
    M(IN_r_iC_78, 78) M(OUT_iC_r_79, 79) M(ADC_HL_rr_7A, 7A) M(LD_rr_inn_7B, 7B) \
    M(LD_I_A_47, 47) M(LD_R_A_4F, 4F) M(LD_A_I_57, 57) M(LD_A_R_5F, 5F) \
    M(RRD_67, 67) M(RLD_6F, 6F)
// clang-format on

#define QZ_X16(x) x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x
// Every helper is inlined into the body: a call out of line would force the registers it touches
// out of host registers for the whole run.
#define QZ_INLINE __attribute__((always_inline))

// clang-format on

template <class Bus> void Z80Machine::execute(Bus bus) {
    // Members are reached through `self`, which the dispatch passes through an empty asm: member
    // addresses are then formed at each use instead of being hoisted into registers of their own.
    Z80Machine* self = this;
    using namespace z80;
    using namespace z80bus;
    // clang-format off
    // The main table: the grid, then the cells with the breakpoint bit set (index 256-511). The
    // same after an instruction that changed the flags, and after DD or FD.
#define QZ_CELL(label) &&label,
#define QZ_MAIN_CELL(main, afterF, index) &&main,
#define QZ_F_CELL(main, afterF, index) &&afterF,
#define QZ_INDEX_CELL(main, afterF, index) &&index,
    static const void* const kMain[512] = {QZ_MAIN_GRID(QZ_CELL, QZ_MAIN_CELL) QZ_X16(QZ_X16(&&breakpoint))};
    static const void* const kMainF[512] = {QZ_MAIN_GRID(QZ_CELL, QZ_F_CELL) QZ_X16(QZ_X16(&&breakpointF))};
    static const void* const kIndex[256] = {QZ_MAIN_GRID(QZ_CELL, QZ_INDEX_CELL)};
#undef QZ_CELL
#undef QZ_MAIN_CELL
#undef QZ_F_CELL
#undef QZ_INDEX_CELL

    // CB: rotates and shifts per operation and register; BIT, RES and SET per register, the bit
    // number taken from the opcode at run time.
    static const void* const kCb[256] = {
        &&ROT_r_00, &&ROT_r_01, &&ROT_r_02, &&ROT_r_03, &&ROT_r_04, &&ROT_r_05, &&ROT_r_06, &&ROT_r_07,
        &&ROT_r_10, &&ROT_r_11, &&ROT_r_12, &&ROT_r_13, &&ROT_r_14, &&ROT_r_15, &&ROT_r_16, &&ROT_r_17,
        &&ROT_r_20, &&ROT_r_21, &&ROT_r_22, &&ROT_r_23, &&ROT_r_24, &&ROT_r_25, &&ROT_r_26, &&ROT_r_27,
        &&ROT_r_30, &&ROT_r_31, &&ROT_r_32, &&ROT_r_33, &&ROT_r_34, &&ROT_r_35, &&ROT_r_36, &&ROT_r_37,
        &&ROT_r_40, &&ROT_r_41, &&ROT_r_42, &&ROT_r_43, &&ROT_r_44, &&ROT_r_45, &&ROT_r_46, &&ROT_r_47,
        &&ROT_r_50, &&ROT_r_51, &&ROT_r_52, &&ROT_r_53, &&ROT_r_54, &&ROT_r_55, &&ROT_r_56, &&ROT_r_57,
        &&ROT_r_60, &&ROT_r_61, &&ROT_r_62, &&ROT_r_63, &&ROT_r_64, &&ROT_r_65, &&ROT_r_66, &&ROT_r_67,
        &&ROT_r_70, &&ROT_r_71, &&ROT_r_72, &&ROT_r_73, &&ROT_r_74, &&ROT_r_75, &&ROT_r_76, &&ROT_r_77,
        &&BIT_b_0, &&BIT_b_1, &&BIT_b_2, &&BIT_b_3, &&BIT_b_4, &&BIT_b_5, &&BIT_b_6, &&BIT_b_7,
        &&BIT_b_0, &&BIT_b_1, &&BIT_b_2, &&BIT_b_3, &&BIT_b_4, &&BIT_b_5, &&BIT_b_6, &&BIT_b_7,
        &&BIT_b_0, &&BIT_b_1, &&BIT_b_2, &&BIT_b_3, &&BIT_b_4, &&BIT_b_5, &&BIT_b_6, &&BIT_b_7,
        &&BIT_b_0, &&BIT_b_1, &&BIT_b_2, &&BIT_b_3, &&BIT_b_4, &&BIT_b_5, &&BIT_b_6, &&BIT_b_7,
        &&BIT_b_0, &&BIT_b_1, &&BIT_b_2, &&BIT_b_3, &&BIT_b_4, &&BIT_b_5, &&BIT_b_6, &&BIT_b_7,
        &&BIT_b_0, &&BIT_b_1, &&BIT_b_2, &&BIT_b_3, &&BIT_b_4, &&BIT_b_5, &&BIT_b_6, &&BIT_b_7,
        &&BIT_b_0, &&BIT_b_1, &&BIT_b_2, &&BIT_b_3, &&BIT_b_4, &&BIT_b_5, &&BIT_b_6, &&BIT_b_7,
        &&BIT_b_0, &&BIT_b_1, &&BIT_b_2, &&BIT_b_3, &&BIT_b_4, &&BIT_b_5, &&BIT_b_6, &&BIT_b_7,
        &&RES_b_0, &&RES_b_1, &&RES_b_2, &&RES_b_3, &&RES_b_4, &&RES_b_5, &&RES_b_6, &&RES_b_7,
        &&RES_b_0, &&RES_b_1, &&RES_b_2, &&RES_b_3, &&RES_b_4, &&RES_b_5, &&RES_b_6, &&RES_b_7,
        &&RES_b_0, &&RES_b_1, &&RES_b_2, &&RES_b_3, &&RES_b_4, &&RES_b_5, &&RES_b_6, &&RES_b_7,
        &&RES_b_0, &&RES_b_1, &&RES_b_2, &&RES_b_3, &&RES_b_4, &&RES_b_5, &&RES_b_6, &&RES_b_7,
        &&RES_b_0, &&RES_b_1, &&RES_b_2, &&RES_b_3, &&RES_b_4, &&RES_b_5, &&RES_b_6, &&RES_b_7,
        &&RES_b_0, &&RES_b_1, &&RES_b_2, &&RES_b_3, &&RES_b_4, &&RES_b_5, &&RES_b_6, &&RES_b_7,
        &&RES_b_0, &&RES_b_1, &&RES_b_2, &&RES_b_3, &&RES_b_4, &&RES_b_5, &&RES_b_6, &&RES_b_7,
        &&RES_b_0, &&RES_b_1, &&RES_b_2, &&RES_b_3, &&RES_b_4, &&RES_b_5, &&RES_b_6, &&RES_b_7,
        &&SET_b_0, &&SET_b_1, &&SET_b_2, &&SET_b_3, &&SET_b_4, &&SET_b_5, &&SET_b_6, &&SET_b_7,
        &&SET_b_0, &&SET_b_1, &&SET_b_2, &&SET_b_3, &&SET_b_4, &&SET_b_5, &&SET_b_6, &&SET_b_7,
        &&SET_b_0, &&SET_b_1, &&SET_b_2, &&SET_b_3, &&SET_b_4, &&SET_b_5, &&SET_b_6, &&SET_b_7,
        &&SET_b_0, &&SET_b_1, &&SET_b_2, &&SET_b_3, &&SET_b_4, &&SET_b_5, &&SET_b_6, &&SET_b_7,
        &&SET_b_0, &&SET_b_1, &&SET_b_2, &&SET_b_3, &&SET_b_4, &&SET_b_5, &&SET_b_6, &&SET_b_7,
        &&SET_b_0, &&SET_b_1, &&SET_b_2, &&SET_b_3, &&SET_b_4, &&SET_b_5, &&SET_b_6, &&SET_b_7,
        &&SET_b_0, &&SET_b_1, &&SET_b_2, &&SET_b_3, &&SET_b_4, &&SET_b_5, &&SET_b_6, &&SET_b_7,
        &&SET_b_0, &&SET_b_1, &&SET_b_2, &&SET_b_3, &&SET_b_4, &&SET_b_5, &&SET_b_6, &&SET_b_7,
    };
    // DD CB d op and FD CB d op: rotates per operation and register copy; BIT; RES and SET per
    // register copy (6: memory only).
    static const void* const kIndexCb[256] = {
        &&ROT_iXYd_00, &&ROT_iXYd_01, &&ROT_iXYd_02, &&ROT_iXYd_03, &&ROT_iXYd_04, &&ROT_iXYd_05, &&ROT_iXYd_06, &&ROT_iXYd_07,
        &&ROT_iXYd_10, &&ROT_iXYd_11, &&ROT_iXYd_12, &&ROT_iXYd_13, &&ROT_iXYd_14, &&ROT_iXYd_15, &&ROT_iXYd_16, &&ROT_iXYd_17,
        &&ROT_iXYd_20, &&ROT_iXYd_21, &&ROT_iXYd_22, &&ROT_iXYd_23, &&ROT_iXYd_24, &&ROT_iXYd_25, &&ROT_iXYd_26, &&ROT_iXYd_27,
        &&ROT_iXYd_30, &&ROT_iXYd_31, &&ROT_iXYd_32, &&ROT_iXYd_33, &&ROT_iXYd_34, &&ROT_iXYd_35, &&ROT_iXYd_36, &&ROT_iXYd_37,
        &&ROT_iXYd_40, &&ROT_iXYd_41, &&ROT_iXYd_42, &&ROT_iXYd_43, &&ROT_iXYd_44, &&ROT_iXYd_45, &&ROT_iXYd_46, &&ROT_iXYd_47,
        &&ROT_iXYd_50, &&ROT_iXYd_51, &&ROT_iXYd_52, &&ROT_iXYd_53, &&ROT_iXYd_54, &&ROT_iXYd_55, &&ROT_iXYd_56, &&ROT_iXYd_57,
        &&ROT_iXYd_60, &&ROT_iXYd_61, &&ROT_iXYd_62, &&ROT_iXYd_63, &&ROT_iXYd_64, &&ROT_iXYd_65, &&ROT_iXYd_66, &&ROT_iXYd_67,
        &&ROT_iXYd_70, &&ROT_iXYd_71, &&ROT_iXYd_72, &&ROT_iXYd_73, &&ROT_iXYd_74, &&ROT_iXYd_75, &&ROT_iXYd_76, &&ROT_iXYd_77,
        &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd,
        &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd,
        &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd,
        &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd,
        &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd,
        &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd,
        &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd,
        &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd, &&BIT_b_iXYd,
        &&RES_b_iXYd_0, &&RES_b_iXYd_1, &&RES_b_iXYd_2, &&RES_b_iXYd_3, &&RES_b_iXYd_4, &&RES_b_iXYd_5, &&RES_b_iXYd_6, &&RES_b_iXYd_7,
        &&RES_b_iXYd_0, &&RES_b_iXYd_1, &&RES_b_iXYd_2, &&RES_b_iXYd_3, &&RES_b_iXYd_4, &&RES_b_iXYd_5, &&RES_b_iXYd_6, &&RES_b_iXYd_7,
        &&RES_b_iXYd_0, &&RES_b_iXYd_1, &&RES_b_iXYd_2, &&RES_b_iXYd_3, &&RES_b_iXYd_4, &&RES_b_iXYd_5, &&RES_b_iXYd_6, &&RES_b_iXYd_7,
        &&RES_b_iXYd_0, &&RES_b_iXYd_1, &&RES_b_iXYd_2, &&RES_b_iXYd_3, &&RES_b_iXYd_4, &&RES_b_iXYd_5, &&RES_b_iXYd_6, &&RES_b_iXYd_7,
        &&RES_b_iXYd_0, &&RES_b_iXYd_1, &&RES_b_iXYd_2, &&RES_b_iXYd_3, &&RES_b_iXYd_4, &&RES_b_iXYd_5, &&RES_b_iXYd_6, &&RES_b_iXYd_7,
        &&RES_b_iXYd_0, &&RES_b_iXYd_1, &&RES_b_iXYd_2, &&RES_b_iXYd_3, &&RES_b_iXYd_4, &&RES_b_iXYd_5, &&RES_b_iXYd_6, &&RES_b_iXYd_7,
        &&RES_b_iXYd_0, &&RES_b_iXYd_1, &&RES_b_iXYd_2, &&RES_b_iXYd_3, &&RES_b_iXYd_4, &&RES_b_iXYd_5, &&RES_b_iXYd_6, &&RES_b_iXYd_7,
        &&RES_b_iXYd_0, &&RES_b_iXYd_1, &&RES_b_iXYd_2, &&RES_b_iXYd_3, &&RES_b_iXYd_4, &&RES_b_iXYd_5, &&RES_b_iXYd_6, &&RES_b_iXYd_7,
        &&SET_b_iXYd_0, &&SET_b_iXYd_1, &&SET_b_iXYd_2, &&SET_b_iXYd_3, &&SET_b_iXYd_4, &&SET_b_iXYd_5, &&SET_b_iXYd_6, &&SET_b_iXYd_7,
        &&SET_b_iXYd_0, &&SET_b_iXYd_1, &&SET_b_iXYd_2, &&SET_b_iXYd_3, &&SET_b_iXYd_4, &&SET_b_iXYd_5, &&SET_b_iXYd_6, &&SET_b_iXYd_7,
        &&SET_b_iXYd_0, &&SET_b_iXYd_1, &&SET_b_iXYd_2, &&SET_b_iXYd_3, &&SET_b_iXYd_4, &&SET_b_iXYd_5, &&SET_b_iXYd_6, &&SET_b_iXYd_7,
        &&SET_b_iXYd_0, &&SET_b_iXYd_1, &&SET_b_iXYd_2, &&SET_b_iXYd_3, &&SET_b_iXYd_4, &&SET_b_iXYd_5, &&SET_b_iXYd_6, &&SET_b_iXYd_7,
        &&SET_b_iXYd_0, &&SET_b_iXYd_1, &&SET_b_iXYd_2, &&SET_b_iXYd_3, &&SET_b_iXYd_4, &&SET_b_iXYd_5, &&SET_b_iXYd_6, &&SET_b_iXYd_7,
        &&SET_b_iXYd_0, &&SET_b_iXYd_1, &&SET_b_iXYd_2, &&SET_b_iXYd_3, &&SET_b_iXYd_4, &&SET_b_iXYd_5, &&SET_b_iXYd_6, &&SET_b_iXYd_7,
        &&SET_b_iXYd_0, &&SET_b_iXYd_1, &&SET_b_iXYd_2, &&SET_b_iXYd_3, &&SET_b_iXYd_4, &&SET_b_iXYd_5, &&SET_b_iXYd_6, &&SET_b_iXYd_7,
        &&SET_b_iXYd_0, &&SET_b_iXYd_1, &&SET_b_iXYd_2, &&SET_b_iXYd_3, &&SET_b_iXYd_4, &&SET_b_iXYd_5, &&SET_b_iXYd_6, &&SET_b_iXYd_7,
    };
    // ED: 0x40-0x7F per form, the block instructions, no operation elsewhere.
    static const void* const kEd[256] = {
        QZ_X16(&&ED_NOP), QZ_X16(&&ED_NOP), QZ_X16(&&ED_NOP), QZ_X16(&&ED_NOP),
        &&IN_r_iC_40, &&OUT_iC_r_41, &&SBC_HL_rr_42, &&LD_inn_rr_43, &&NEG, &&RETN, &&IM_0, &&LD_I_A_47,
        &&IN_r_iC_48, &&OUT_iC_r_49, &&ADC_HL_rr_4A, &&LD_rr_inn_4B, &&NEG, &&RETN, &&IM_0, &&LD_R_A_4F,
        &&IN_r_iC_50, &&OUT_iC_r_51, &&SBC_HL_rr_52, &&LD_inn_rr_53, &&NEG, &&RETN, &&IM_1, &&LD_A_I_57,
        &&IN_r_iC_58, &&OUT_iC_r_59, &&ADC_HL_rr_5A, &&LD_rr_inn_5B, &&NEG, &&RETN, &&IM_2, &&LD_A_R_5F,
        &&IN_r_iC_60, &&OUT_iC_r_61, &&SBC_HL_rr_62, &&LD_inn_rr_63, &&NEG, &&RETN, &&IM_0, &&RRD_67,
        &&IN_r_iC_68, &&OUT_iC_r_69, &&ADC_HL_rr_6A, &&LD_rr_inn_6B, &&NEG, &&RETN, &&IM_0, &&RLD_6F,
        &&IN_r_iC_70, &&OUT_iC_r_71, &&SBC_HL_rr_72, &&LD_inn_rr_73, &&NEG, &&RETN, &&IM_1, &&ED_NOP,
        &&IN_r_iC_78, &&OUT_iC_r_79, &&ADC_HL_rr_7A, &&LD_rr_inn_7B, &&NEG, &&RETN, &&IM_2, &&ED_NOP,
        QZ_X16(&&ED_NOP), QZ_X16(&&ED_NOP),
        &&LDI,  &&CPI,  &&INI,  &&OUTI, &&ED_NOP, &&ED_NOP, &&ED_NOP, &&ED_NOP,                             // Ax
        &&LDD,  &&CPD,  &&IND,  &&OUTD, &&ED_NOP, &&ED_NOP, &&ED_NOP, &&ED_NOP,
        &&LDIR, &&CPIR, &&INIR, &&OTIR, &&ED_NOP, &&ED_NOP, &&ED_NOP, &&ED_NOP,                             // Bx
        &&LDDR, &&CPDR, &&INDR, &&OTDR, &&ED_NOP, &&ED_NOP, &&ED_NOP, &&ED_NOP,
        QZ_X16(&&ED_NOP), QZ_X16(&&ED_NOP), QZ_X16(&&ED_NOP), QZ_X16(&&ED_NOP)};
    // clang-format on

    // Working registers.
    // The registers used by most instructions live in locals (host registers); the rest stay in
    // the record, where a store costs no more than a register move.
    std::uint16_t pc = self->m_pc;
    std::uint16_t bc = self->m_cur->bc, de = self->m_cur->de, hl = self->m_cur->hl;
    std::uint8_t a = self->m_a, f = self->m_f;
    std::int64_t ev = self->m_ev;
    self->m_blockedAt = self->m_interruptBlocked ? ev : kNever;
    // The instruction's opcodes (see instructionTime).
    std::uint32_t op = 0, op2 = 0;
    // Index prefix state: the working IX or IY (self->m_xyIsIy says which it goes back to).
    std::uint16_t xy = 0;
    // Effective address of the (IX+d) forms.
    std::uint16_t ea = 0;
    auto accelerating = [&]() QZ_INLINE {
        return (self->m_option & kOptionAccelerate) && !self->m_trapDisable && self->m_traps;
    };
    self->m_accel = accelerating();

    // ---- memory, ports and register plumbing ----
    auto rd = [&](std::uint16_t addr) QZ_INLINE -> std::uint8_t { return bus.read(addr, ev); };
    // Registers out to the record and back, around calls that may look at or change them.
    auto saveRegisters = [&]() QZ_INLINE {
        self->m_pc = pc;
        self->m_cur->bc = bc;
        self->m_cur->de = de;
        self->m_cur->hl = hl;
        self->m_a = a;
        self->m_f = f;
        self->m_ev = ev;
        self->m_interruptBlocked = ev == self->m_blockedAt;
    };
    auto loadRegisters = [&]() QZ_INLINE {
        pc = self->m_pc;
        bc = self->m_cur->bc;
        de = self->m_cur->de;
        hl = self->m_cur->hl;
        a = self->m_a;
        f = self->m_f;
        ev = self->m_ev;
        self->m_accel = accelerating();
    };
    // Per-line work due before something outside the registers changes (the line hook's catchUp):
    // up to the start of the instruction that changes it, as an event between instructions would
    // have done it, or up to now for the loader traps. An instruction's time is on the counter from
    // its fetch on, so its start is the counter less the time of the instruction in progress.
    auto instructionStart = [&]() -> std::int64_t { return ev - instructionTime(op, op2); };
    auto clockAt = [&](std::int64_t counter) QZ_INLINE {
        return std::int32_t((counter + (self->m_stepArmed ? self->m_stepDelta : 0)) >> 32);
    };
    auto catchUpTo = [&](std::int64_t start) QZ_INLINE {
        if (self->m_lineHook) {
            saveRegisters();
            self->m_lineHook->catchUp(*self, clockAt(start));
            loadRegisters();
        }
    };
    auto wr = [&](std::uint16_t addr, std::uint8_t v) QZ_INLINE {
        if (bus.screenWrite(addr) && ev >= self->m_captureDue) [[unlikely]] {
            const std::int64_t start = instructionStart();
            if (start >= self->m_captureDue)
                catchUpTo(start);
        }
        bus.write(addr, v, ev);
    };
    auto rd16 = [&](std::uint16_t addr) QZ_INLINE -> std::uint16_t {
        const std::uint8_t lo = rd(addr);
        return std::uint16_t(lo | rd(std::uint16_t(addr + 1)) << 8);
    };
    auto wr16 = [&](std::uint16_t addr, std::uint16_t v) QZ_INLINE {
        wr(addr, std::uint8_t(v));
        wr(std::uint16_t(addr + 1), std::uint8_t(v >> 8));
    };
    auto imm8 = [&]() QZ_INLINE -> std::uint8_t {
        const std::uint8_t v = rd(pc);
        pc = std::uint16_t(pc + 1);
        return v;
    };
    auto imm16 = [&]() QZ_INLINE -> std::uint16_t {
        const std::uint16_t v = rd16(pc);
        pc = std::uint16_t(pc + 2);
        return v;
    };
    auto push = [&](std::uint16_t v) QZ_INLINE {
        self->m_sp = std::uint16_t(self->m_sp - 1);
        wr(self->m_sp, std::uint8_t(v >> 8));
        self->m_sp = std::uint16_t(self->m_sp - 1);
        wr(self->m_sp, std::uint8_t(v));
    };
    auto pop = [&]() QZ_INLINE -> std::uint16_t {
        const std::uint16_t v = rd16(self->m_sp);
        self->m_sp = std::uint16_t(self->m_sp + 2);
        return v;
    };
    // Calls out go through the record: no working register stays live across a call, so the
    // register allocator never has to keep them in callee-saved registers or on the stack.
    auto portIn = [&](std::uint16_t port) QZ_INLINE -> std::uint8_t {
        saveRegisters();
        const std::uint8_t v = self->m_ports ? self->m_ports->portIn(*self, port) : 0xFF;
        loadRegisters();
        return v;
    };
    auto portOut = [&](std::uint16_t port, std::uint8_t v) QZ_INLINE {
        saveRegisters();
        if (self->m_lineHook)
            self->m_lineHook->catchUp(*self, clockAt(instructionStart()));
        if (self->m_ports)
            self->m_ports->portOut(*self, port, v);
        loadRegisters();
        if (self->m_memory)
            bus.reload(*self->m_memory);
    };

    // clang-format off
    // 8-bit registers by number: 0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 7 A.
    auto get8 = [&](auto reg) QZ_INLINE -> std::uint8_t {
        constexpr int n = decltype(reg)::value;
        if constexpr (n == 0) return std::uint8_t(bc >> 8);
        else if constexpr (n == 1) return std::uint8_t(bc);
        else if constexpr (n == 2) return std::uint8_t(de >> 8);
        else if constexpr (n == 3) return std::uint8_t(de);
        else if constexpr (n == 4) return std::uint8_t(hl >> 8);
        else if constexpr (n == 5) return std::uint8_t(hl);
        else {
            static_assert(n == 7);
            return a;
        }
    };
    auto set8 = [&](auto reg, std::uint8_t v) QZ_INLINE {
        constexpr int n = decltype(reg)::value;
        if constexpr (n == 0) bc = std::uint16_t((bc & 0x00FF) | v << 8);
        else if constexpr (n == 1) bc = std::uint16_t((bc & 0xFF00) | v);
        else if constexpr (n == 2) de = std::uint16_t((de & 0x00FF) | v << 8);
        else if constexpr (n == 3) de = std::uint16_t((de & 0xFF00) | v);
        else if constexpr (n == 4) hl = std::uint16_t((hl & 0x00FF) | v << 8);
        else if constexpr (n == 5) hl = std::uint16_t((hl & 0xFF00) | v);
        else {
            static_assert(n == 7);
            a = v;
        }
    };
    auto storeXY = [&]() QZ_INLINE {
        if (self->m_xyIsIy)
            self->m_iy = xy;
        else
            self->m_ix = xy;
    };
    // The same with H and L standing for the high and low half of IX or IY.
    auto getX8 = [&](auto reg) QZ_INLINE -> std::uint8_t {
        constexpr int n = decltype(reg)::value;
        if constexpr (n == 4) return std::uint8_t(xy >> 8);
        else if constexpr (n == 5) return std::uint8_t(xy);
        else return get8(reg);
    };
    auto setX8 = [&](auto reg, std::uint8_t v) QZ_INLINE {
        constexpr int n = decltype(reg)::value;
        if constexpr (n == 4) {
            xy = std::uint16_t((xy & 0x00FF) | v << 8);
            storeXY();
        } else if constexpr (n == 5) {
            xy = std::uint16_t((xy & 0xFF00) | v);
            storeXY();
        } else {
            set8(reg, v);
        }
    };
    // 16-bit pairs by number: 0 BC, 1 DE, 2 HL, 3 SP.
    auto get16 = [&](auto pair) QZ_INLINE -> std::uint16_t {
        constexpr int n = decltype(pair)::value;
        if constexpr (n == 0) return bc;
        else if constexpr (n == 1) return de;
        else if constexpr (n == 2) return hl;
        else return self->m_sp;
    };
    auto set16 = [&](auto pair, std::uint16_t v) QZ_INLINE {
        constexpr int n = decltype(pair)::value;
        if constexpr (n == 0) bc = v;
        else if constexpr (n == 1) de = v;
        else if constexpr (n == 2) hl = v;
        else self->m_sp = v;
    };
    // Conditions by number: NZ, Z, NC, C, PO, PE, P, M.
    auto condition = [&](auto cc) QZ_INLINE -> bool {
        constexpr int n = decltype(cc)::value;
        constexpr std::uint8_t kMask[4] = {kFlagZ, kFlagC, kFlagPV, kFlagS};
        const bool set = (f & kMask[n >> 1]) != 0;
        return (n & 1) ? set : !set;
    };
    // clang-format on
    auto indexAddress = [&]() QZ_INLINE {
        ea = std::uint16_t(xy + std::int8_t(imm8()));
        self->m_memptr = ea;
    };

    // ---- flags ----
    auto add8 = [&](std::uint8_t v, unsigned carry) QZ_INLINE {
        const unsigned r = a + v + carry;
        f = std::uint8_t(kSZ53[r & 0xFF] | (r >> 8) | ((a ^ v ^ r) & kFlagH) |
                         (((a ^ r) & (v ^ r) & 0x80) >> 5));
        a = std::uint8_t(r);
    };
    auto sub8 = [&](std::uint8_t v, unsigned carry) QZ_INLINE {
        const unsigned r = unsigned(a) - v - carry;
        f = std::uint8_t(kSZ53[r & 0xFF] | ((r >> 8) & kFlagC) | kFlagN | ((a ^ v ^ r) & kFlagH) |
                         (((a ^ v) & (a ^ r) & 0x80) >> 5));
        a = std::uint8_t(r);
    };
    auto cp8 = [&](std::uint8_t v) QZ_INLINE {
        const unsigned r = unsigned(a) - v;
        f = std::uint8_t((kSZ53[r & 0xFF] & ~kFlagsXY) | (v & kFlagsXY) | ((r >> 8) & kFlagC) | kFlagN |
                         ((a ^ v ^ r) & kFlagH) | (((a ^ v) & (a ^ r) & 0x80) >> 5));
    };
    // clang-format off
    // ALU operation by number: ADD, ADC, SUB, SBC, AND, XOR, OR, CP.
    auto alu = [&](auto kind, std::uint8_t v) QZ_INLINE {
        constexpr int n = decltype(kind)::value;
        if constexpr (n == 0) add8(v, 0);
        else if constexpr (n == 1) add8(v, f & kFlagC);
        else if constexpr (n == 2) sub8(v, 0);
        else if constexpr (n == 3) sub8(v, f & kFlagC);
        else if constexpr (n == 4) {
            a &= v;
            f = kSZ53P[a] | kFlagH;
        } else if constexpr (n == 5) {
            a ^= v;
            f = kSZ53P[a];
        } else if constexpr (n == 6) {
            a |= v;
            f = kSZ53P[a];
        } else {
            cp8(v);
        }
    };
    // clang-format on
    auto inc8 = [&](std::uint8_t v) QZ_INLINE -> std::uint8_t {
        const std::uint8_t r = std::uint8_t(v + 1);
        f = std::uint8_t((f & kFlagC) | kSZ53[r] | (r == 0x80 ? kFlagPV : 0) |
                         ((r & 0x0F) == 0 ? kFlagH : 0));
        return r;
    };
    auto dec8 = [&](std::uint8_t v) QZ_INLINE -> std::uint8_t {
        const std::uint8_t r = std::uint8_t(v - 1);
        f = std::uint8_t((f & kFlagC) | kSZ53[r] | kFlagN | (r == 0x7F ? kFlagPV : 0) |
                         ((v & 0x0F) == 0 ? kFlagH : 0));
        return r;
    };
    auto add16 = [&](std::uint16_t x, std::uint16_t v) QZ_INLINE -> std::uint16_t {
        const unsigned r = unsigned(x) + v;
        self->m_memptr = std::uint16_t(x + 1);
        f = std::uint8_t((f & (kFlagS | kFlagZ | kFlagPV)) | ((r >> 16) & kFlagC) | ((r >> 8) & kFlagsXY) |
                         (((x ^ v ^ r) >> 8) & kFlagH));
        return std::uint16_t(r);
    };
    auto adc16 = [&](std::uint16_t v) QZ_INLINE {
        const unsigned r = unsigned(hl) + v + (f & kFlagC);
        self->m_memptr = std::uint16_t(hl + 1);
        f = std::uint8_t(((r >> 16) & kFlagC) | ((r >> 8) & (kFlagS | kFlagsXY)) |
                         (((hl ^ v ^ r) >> 8) & kFlagH) | ((r & 0xFFFF) == 0 ? kFlagZ : 0) |
                         (((hl ^ r) & (v ^ r) & 0x8000) >> 13));
        hl = std::uint16_t(r);
    };
    auto sbc16 = [&](std::uint16_t v) QZ_INLINE {
        const unsigned r = unsigned(hl) - v - (f & kFlagC);
        self->m_memptr = std::uint16_t(hl + 1);
        f = std::uint8_t(((r >> 16) & kFlagC) | kFlagN | ((r >> 8) & (kFlagS | kFlagsXY)) |
                         (((hl ^ v ^ r) >> 8) & kFlagH) | ((r & 0xFFFF) == 0 ? kFlagZ : 0) |
                         (((hl ^ v) & (hl ^ r) & 0x8000) >> 13));
        hl = std::uint16_t(r);
    };
    // clang-format off
    // CB rotates and shifts by number: RLC, RRC, RL, RR, SLA, SRA, SLL, SRL.
    auto rotate = [&](auto kind, std::uint8_t v) QZ_INLINE -> std::uint8_t {
        constexpr int n = decltype(kind)::value;
        std::uint8_t r;
        std::uint8_t carry;
        if constexpr (n == 0) { r = std::uint8_t(v << 1 | v >> 7); carry = v >> 7; }
        else if constexpr (n == 1) { r = std::uint8_t(v >> 1 | v << 7); carry = v & 1; }
        else if constexpr (n == 2) { r = std::uint8_t(v << 1 | (f & kFlagC)); carry = v >> 7; }
        else if constexpr (n == 3) { r = std::uint8_t(v >> 1 | (f & kFlagC) << 7); carry = v & 1; }
        else if constexpr (n == 4) { r = std::uint8_t(v << 1); carry = v >> 7; }
        else if constexpr (n == 5) { r = std::uint8_t(v >> 1 | (v & 0x80)); carry = v & 1; }
        else if constexpr (n == 6) { r = std::uint8_t(v << 1 | 1); carry = v >> 7; }
        else { r = std::uint8_t(v >> 1); carry = v & 1; }
        f = kSZ53P[r] | carry;
        return r;
    };
    // clang-format on
    // BIT b: Z and P/V from the tested bit, S when bit 7 is set, X and Y from xySource.
    auto bit = [&](int b, std::uint8_t v, std::uint8_t xySource) QZ_INLINE {
        const std::uint8_t t = v & (1 << b);
        f = std::uint8_t((f & kFlagC) | kFlagH | (t ? (t & kFlagS) : (kFlagZ | kFlagPV)) |
                         (xySource & kFlagsXY));
    };

    // ---- generic bodies of the regular opcode blocks; each returns whether it changed F ----
    // 0x40-0xBF
    // clang-format off
    // form             encoding               T          S Z Y H X P N C
    // LD r,r'          01 rrr sss             4          - - - - - - - -
    // LD r,(HL)        01 rrr 110             7          - - - - - - - -
    // LD (HL),r        01 110 sss             7          - - - - - - - -
    // ALU A,r          10 aaa sss             4          * * * * * * * *  (aaa: ADD ADC SUB SBC AND XOR OR CP)
    // ALU A,(HL)       10 aaa 110             7          * * * * * * * *
    // clang-format on: LD r,r' / LD r,(HL) / LD (HL),r / ALU A,r / ALU A,(HL).
    auto ldAluBlock = [&](auto opcode) QZ_INLINE -> bool {
        constexpr int o = decltype(opcode)::value;
        constexpr int dst = (o >> 3) & 7, src = o & 7;
        if constexpr (o < 0x80) {
            if constexpr (src == 6)
                set8(I<dst>{}, rd(hl));
            else if constexpr (dst == 6)
                wr(hl, get8(I<src>{}));
            else
                set8(I<dst>{}, get8(I<src>{}));
            return false;
        } else {
            if constexpr (src == 6)
                alu(I<dst>{}, rd(hl));
            else
                alu(I<dst>{}, get8(I<src>{}));
            return true;
        }
    };
    // The same after DD or FD: H and L become IXH and IXL, (HL) becomes (IX+d) with the real H
    // and L as the other operand.
    auto indexLdAluBlock = [&](auto opcode) QZ_INLINE -> bool {
        constexpr int o = decltype(opcode)::value;
        constexpr int dst = (o >> 3) & 7, src = o & 7;
        if constexpr (o < 0x80) {
            if constexpr (src == 6) {
                indexAddress();
                set8(I<dst>{}, rd(ea));
            } else if constexpr (dst == 6) {
                indexAddress();
                wr(ea, get8(I<src>{}));
            } else {
                setX8(I<dst>{}, getX8(I<src>{}));
            }
            return false;
        } else {
            if constexpr (src == 6) {
                indexAddress();
                alu(I<dst>{}, rd(ea));
            } else {
                alu(I<dst>{}, getX8(I<src>{}));
            }
            return true;
        }
    };
    // CB: rotate/shift, BIT, RES, SET on a register or (HL).
    auto cbBlock = [&](auto opcode) QZ_INLINE -> bool {
        constexpr int o = decltype(opcode)::value;
        constexpr int kind = o >> 6, y = (o >> 3) & 7, z = o & 7;
        std::uint8_t v;
        if constexpr (z == 6)
            v = rd(hl);
        else
            v = get8(I<z>{});
        if constexpr (kind == 1) {
            bit(y, v, z == 6 ? std::uint8_t(self->m_memptr >> 8) : v);
            return true;
        } else {
            if constexpr (kind == 0)
                v = rotate(I<y>{}, v);
            else if constexpr (kind == 2)
                v = std::uint8_t(v & ~(1 << y));
            else
                v = std::uint8_t(v | (1 << y));
            if constexpr (z == 6)
                wr(hl, v);
            else
                set8(I<z>{}, v);
            return kind == 0;
        }
    };
    // BIT, RES and SET with the bit number taken from the CB opcode at run time.
    auto bitOp = [&](auto reg) QZ_INLINE {
        constexpr int z = decltype(reg)::value;
        if constexpr (z == 6)
            bit((op2 >> 3) & 7, rd(hl), std::uint8_t(self->m_memptr >> 8));
        else {
            const std::uint8_t v = get8(reg);
            bit((op2 >> 3) & 7, v, v);
        }
    };
    auto resSetOp = [&](auto reg, bool set) QZ_INLINE {
        constexpr int z = decltype(reg)::value;
        const std::uint8_t mask = std::uint8_t(1 << ((op2 >> 3) & 7));
        std::uint8_t v;
        if constexpr (z == 6)
            v = rd(hl);
        else
            v = get8(reg);
        v = set ? std::uint8_t(v | mask) : std::uint8_t(v & ~mask);
        if constexpr (z == 6)
            wr(hl, v);
        else
            set8(reg, v);
    };
    auto indexResSetOp = [&](auto reg, bool set) QZ_INLINE {
        constexpr int z = decltype(reg)::value;
        const std::uint8_t mask = std::uint8_t(1 << ((op2 >> 3) & 7));
        std::uint8_t v = rd(ea);
        v = set ? std::uint8_t(v | mask) : std::uint8_t(v & ~mask);
        wr(ea, v);
        if constexpr (z != 6)
            set8(reg, v);
    };
    // DD CB d op: the operation on (IX+d); except for BIT the result also goes to a register
    // (the real H and L).
    auto indexCbBlock = [&](auto opcode) QZ_INLINE -> bool {
        constexpr int o = decltype(opcode)::value;
        constexpr int kind = o >> 6, y = (o >> 3) & 7, z = o & 7;
        std::uint8_t v = rd(ea);
        if constexpr (kind == 1) {
            bit(y, v, std::uint8_t(ea >> 8));
            return true;
        } else {
            if constexpr (kind == 0)
                v = rotate(I<y>{}, v);
            else if constexpr (kind == 2)
                v = std::uint8_t(v & ~(1 << y));
            else
                v = std::uint8_t(v | (1 << y));
            wr(ea, v);
            if constexpr (z != 6)
                set8(I<z>{}, v);
            return kind == 0;
        }
    };
    // ED 0x40-0x7F.
    auto edBlock = [&](auto opcode) QZ_INLINE -> bool {
        constexpr int o = decltype(opcode)::value;
        constexpr int y = (o >> 3) & 7, z = o & 7, p = y >> 1;
        if constexpr (z == 0) { // IN r,(C); IN (C) sets only the flags
            const std::uint8_t v = portIn(bc);
            self->m_memptr = std::uint16_t(bc + 1);
            f = std::uint8_t((f & kFlagC) | kSZ53P[v]);
            if constexpr (y != 6)
                set8(I<y>{}, v);
            return true;
        } else if constexpr (z == 1) { // OUT (C),r; OUT (C),0
            std::uint8_t v = 0;
            if constexpr (y != 6)
                v = get8(I<y>{});
            portOut(bc, v);
            self->m_memptr = std::uint16_t(bc + 1);
            return false;
        } else if constexpr (z == 2) { // SBC HL,rr / ADC HL,rr
            if constexpr (y & 1)
                adc16(get16(I<p>{}));
            else
                sbc16(get16(I<p>{}));
            return true;
        } else if constexpr (z == 3) { // LD (nn),rr / LD rr,(nn)
            const std::uint16_t nn = imm16();
            if constexpr (y & 1)
                set16(I<p>{}, rd16(nn));
            else
                wr16(nn, get16(I<p>{}));
            self->m_memptr = std::uint16_t(nn + 1);
            return false;
        } else if constexpr (z == 4) { // NEG
            const std::uint8_t v = a;
            a = 0;
            sub8(v, 0);
            return true;
        } else if constexpr (z == 5) { // RETN, RETI
            self->m_iff1 = self->m_iff2;
            pc = pop();
            self->m_memptr = pc;
            return false;
        } else if constexpr (z == 6) { // IM 0, 0, 1, 2
            constexpr std::uint8_t kMode[8] = {0, 0, 1, 2, 0, 0, 1, 2};
            self->m_im = kMode[y];
            return false;
        } else if constexpr (y == 0) { // LD I,A
            self->m_i = a;
            return false;
        } else if constexpr (y == 1) { // LD R,A
            self->m_r7 = a & 0x80;
            ev = (ev & ~kRefreshMask) | (a & 0x7F);
            return false;
        } else if constexpr (y == 2 || y == 3) { // LD A,I / LD A,R
            a = y == 2 ? self->m_i : std::uint8_t(self->m_r7 | (ev & 0x7F));
            f = std::uint8_t((f & kFlagC) | kSZ53[a] | (self->m_iff2 ? kFlagPV : 0));
            return true;
        } else if constexpr (y == 4 || y == 5) { // RRD / RLD
            const std::uint8_t m = rd(hl);
            if constexpr (y == 4) {
                wr(hl, std::uint8_t(a << 4 | m >> 4));
                a = std::uint8_t((a & 0xF0) | (m & 0x0F));
            } else {
                wr(hl, std::uint8_t(m << 4 | (a & 0x0F)));
                a = std::uint8_t((a & 0xF0) | m >> 4);
            }
            self->m_memptr = std::uint16_t(hl + 1);
            f = std::uint8_t((f & kFlagC) | kSZ53P[a]);
            return true;
        } else { // ED 77, ED 7F
            return false;
        }
    };

    // ---- block instructions: one iteration each ----
    auto ldStep = [&](int dir) QZ_INLINE {
        const std::uint8_t v = rd(hl);
        wr(de, v);
        hl = std::uint16_t(hl + dir);
        de = std::uint16_t(de + dir);
        bc = std::uint16_t(bc - 1);
        const std::uint8_t n = std::uint8_t(v + a);
        f = std::uint8_t((f & (kFlagS | kFlagZ | kFlagC)) | (n & kFlagX) | ((n << 4) & kFlagY) |
                         (bc ? kFlagPV : 0));
    };
    auto cpStep = [&](int dir) QZ_INLINE {
        const std::uint8_t v = rd(hl);
        const std::uint8_t r = std::uint8_t(a - v);
        hl = std::uint16_t(hl + dir);
        bc = std::uint16_t(bc - 1);
        self->m_memptr = std::uint16_t(self->m_memptr + dir);
        const std::uint8_t h = (a ^ v ^ r) & kFlagH;
        const std::uint8_t n = std::uint8_t(r - (h ? 1 : 0));
        f = std::uint8_t((f & kFlagC) | kFlagN | (kSZ53[r] & ~kFlagsXY) | h | (bc ? kFlagPV : 0) |
                         (n & kFlagX) | ((n << 4) & kFlagY));
    };
    // Block I/O flags: k is the sum that gives H and C; P/V is the parity of (k & 7) ^ B.
    auto ioFlags = [&](std::uint8_t v, unsigned k) QZ_INLINE {
        const std::uint8_t b = std::uint8_t(bc >> 8);
        f = std::uint8_t((kSZ53[b]) | (v & 0x80 ? kFlagN : 0) | (k > 0xFF ? (kFlagH | kFlagC) : 0) |
                         (kSZ53P[(k & 7) ^ b] & kFlagPV));
    };
    auto inStep = [&](int dir) QZ_INLINE -> std::uint8_t {
        const std::uint8_t v = portIn(bc);
        self->m_memptr = std::uint16_t(bc + dir);
        wr(hl, v);
        bc = std::uint16_t(bc - 0x100);
        hl = std::uint16_t(hl + dir);
        ioFlags(v, v + unsigned(std::uint8_t(bc + dir)));
        return v;
    };
    auto outStep = [&](int dir) QZ_INLINE -> std::uint8_t {
        const std::uint8_t v = rd(hl);
        bc = std::uint16_t(bc - 0x100);
        portOut(bc, v);
        self->m_memptr = std::uint16_t(bc + dir);
        hl = std::uint16_t(hl + dir);
        ioFlags(v, v + unsigned(std::uint8_t(hl)));
        return v;
    };
    // Repeat: the extra 5-T machine cycle moves PC back onto the instruction. It leaves MEMPTR on
    // the instruction's second byte and copies bits 13 and 11 of the instruction's address into
    // F's bits 5 and 3 (for every repeating block instruction, block I/O included).
    auto repeat = [&]() QZ_INLINE {
        pc = std::uint16_t(pc - 2);
        ev += 5 * kT;
        self->m_memptr = std::uint16_t(pc + 1);
        f = std::uint8_t((f & ~kFlagsXY) | ((pc >> 8) & kFlagsXY));
    };
    // A repeating block I/O step also changes H and P/V in that cycle. With C set (k > 255) the
    // adder works on B once more, downwards when N (bit 7 of the byte moved) is set, else
    // upwards: H tells whether that carried out of bit 3, and the parity of the result's low 3
    // bits is folded into P/V. With C clear P/V takes the parity of B's low 3 bits the same way.
    auto repeatIo = [&]() QZ_INLINE {
        const std::uint8_t b = std::uint8_t(bc >> 8);
        std::uint8_t adjusted = b;
        std::uint8_t h = 0;
        if (f & kFlagC) {
            if (f & kFlagN) {
                adjusted = std::uint8_t(b - 1);
                h = (b & 0x0F) == 0x00 ? kFlagH : 0;
            } else {
                adjusted = std::uint8_t(b + 1);
                h = (b & 0x0F) == 0x0F ? kFlagH : 0;
            }
        }
        const std::uint8_t pv = (f ^ kSZ53P[adjusted & 7] ^ kFlagPV) & kFlagPV;
        f = std::uint8_t((f & ~(kFlagH | kFlagPV)) | h | pv);
        repeat();
    };
    // Fast block mode: the whole repeat in one dispatch, leaving at each event so that lines and
    // interrupts keep their times. A copy also leaves before it writes either byte of its own
    // instruction, so that the overwritten opcode is fetched as a real repeat would fetch it.
    auto fastBlock = [&](auto step, int dir, bool compare) QZ_INLINE {
        const std::uint16_t edAddress = std::uint16_t(pc - 2);
        ev -= 16 * kT + 1;
        // Each step's writes happen at its start here.
        op = kOpNow;
        for (;;) {
            step(dir);
            if (bc == 0 || (compare && (f & kFlagZ))) {
                ev += 16 * kT + 1;
                return;
            }
            // The event is taken where a repeat step ends, as it is outside this mode.
            ev += 16 * kT + 1;
            if (ev + 5 * kT >= 0 || (!compare && std::uint16_t(de - edAddress) < 2)) {
                repeat();
                return;
            }
            ev += 5 * kT;
        }
    };

    // ---- start ----
    // A single step is an event made due after one instruction: the counter is moved forward by
    // self->m_stepDelta, and everything compared with it (the capture time, the EI mark) moves
    // along. Readers of the clock outside the body add the delta back (Z80Machine::eventClock), so
    // the beam, the tape and the sound see the exact time during the step.
    const bool stepping = self->m_singleStep && !(self->m_option & kOptionAccelerate);
    auto shiftMarks = [&](std::int64_t by) QZ_INLINE {
        if (self->m_captureDue != INT64_MAX)
            self->m_captureDue += by;
        if (self->m_blockedAt != kNever)
            self->m_blockedAt += by;
    };
    auto armStep = [&]() QZ_INLINE {
        if (stepping && ev < 0) {
            self->m_stepDelta = ((ev >> 32) + 1) * kT;
            ev -= self->m_stepDelta;
            shiftMarks(-self->m_stepDelta);
            self->m_stepArmed = true;
        }
    };
    auto disarmStep = [&]() QZ_INLINE {
        self->m_stepArmed = false;
        ev += self->m_stepDelta;
        shiftMarks(self->m_stepDelta);
    };
    self->m_continuation.store(Continuation::Fetch, std::memory_order_relaxed);
    if (self->m_examinePending) {
        self->m_examinePending = false;
        goto examine;
    }
    armStep();
    QZ_RESUME();

    // ---- between instructions ----
    // Entered from the dispatch of an instruction that left the flags alone (event) or changed them
    // (eventF); self->m_q keeps that for the instruction after the event.
eventF:
    self->m_q = f;
    goto eventKeepQ;
event:
    self->m_q = 0;
eventKeepQ : {
    if (self->m_stepArmed) {
        disarmStep();
        goto leave;
    }
    if (self->m_continuation.load(std::memory_order_relaxed) != Continuation::Fetch)
        goto leave;
    self->m_examineBlocked = ev == self->m_blockedAt;
    self->m_blockedAt = kNever;
    ev = (ev & ~kRefreshMask) | (ev & 0x7F);
    saveRegisters();
    if (self->m_lineHook)
        self->m_lineHook->lineEvent(*self);
    else
        self->m_ev -= 70112 * kT;
    loadRegisters();
    // A stop requested by the hook leaves before the interrupt is examined; the next run examines
    // it first, so stopping at the start of a frame loses nothing.
    if (self->m_continuation.load(std::memory_order_relaxed) != Continuation::Fetch) {
        self->m_examinePending = true;
        goto leave;
    }
}
examine : {
    if (!self->m_iff1 || !self->m_intLine || self->m_examineBlocked) {
        armStep();
        QZ_RESUME();
    }
    // Interrupt acceptance: an acknowledge cycle (one refresh count), push, jump.
    if (self->m_halted) {
        self->m_halted = false;
        pc = std::uint16_t(pc + 1);
    }
    self->m_iff1 = self->m_iff2 = 0;
    ev += 1;
    op = kOpNow;
    push(pc);
    if (self->m_im == 2) {
        ev += 19 * kT;
        pc = rd16(std::uint16_t(self->m_i << 8 | 0xFF));
    } else {
        ev += 13 * kT;
        pc = 0x0038;
    }
    self->m_memptr = pc;
    self->m_blockedAt = ev;
    self->m_q = 0;
    if (stepping || self->m_continuation.load(std::memory_order_relaxed) != Continuation::Fetch)
        goto leave;
    NEXT;
}

breakpointF:
    self->m_q = f;
    goto breakpointKeepQ;
breakpoint:
    self->m_q = 0;
breakpointKeepQ : {
    // The fetch has counted the instruction; a stop takes that back and leaves PC on it.
    MemoryCell& cell = bus.cell(std::uint16_t(pc - 1));
    cell.counter = std::uint16_t(cell.counter - 2);
    if ((cell.counter & 1) || cell.counter == 0) {
        pc = std::uint16_t(pc - 1);
        ev -= kMainTiming[op];
        self->m_breakpointHit = true;
        goto leave;
    }
    if (self->m_q)
        goto* kMainF[op & 0xFF];
    goto* kMain[op & 0xFF];
}

leave:
    if (self->m_stepArmed)
        disarmStep();
    saveRegisters();
    return;

    // INC r, DEC r and LD r,n for B, C, D, E, H and L (A and (HL) have handlers of their own).
#define QZ_REG8(M) M(B, 0) M(C, 1) M(D, 2) M(E, 3) M(H, 4) M(L, 5)
#define QZ_INC_R(r, n)                                                                                       \
    INC_##r : set8(I<n>{}, inc8(get8(I<n>{})));                                                              \
    NEXTF;
#define QZ_DEC_R(r, n)                                                                                       \
    DEC_##r : set8(I<n>{}, dec8(get8(I<n>{})));                                                              \
    NEXTF;
#define QZ_LD_R_N(r, n)                                                                                      \
    LD_##r##_n : set8(I<n>{}, imm8());                                                                       \
    NEXT;

    // ---- unprefixed ----
    // clang-format off
    // form             encoding               T          S Z Y H X P N C
    // LD rr,nn         00 rr0 001 nn         10          - - - - - - - -
    // LD (BC/DE),A     00 0r0 010             7          - - - - - - - -
    // LD A,(BC/DE)     00 0r1 010             7          - - - - - - - -
    // LD (nn),HL/A     00 1x0 010 nn         16/13       - - - - - - - -
    // LD HL/A,(nn)     00 1x1 010 nn         16/13       - - - - - - - -
    // INC/DEC rr       00 rrq 011             6          - - - - - - - -
    // INC/DEC r        00 rrr 10q             4 (11)     * * * * * V * -
    // LD r,n           00 rrr 110 n           7 (10)     - - - - - - - -
    // RLCA RRCA RLA RRA 00 0xx 111            4          - - * 0 * - 0 *
    // ADD HL,rr        00 rr1 001            11          - - * * * - 0 *
    // DAA CPL SCF CCF  00 1xx 111             4          (see their handlers)
    // JR e, JR cc,e    00 011 000 / 00 1cc 000 e  12 / 12,7  - - - - - - - -
    // DJNZ e           00 010 000 e          13,8        - - - - - - - -
    // HALT             01 110 110             4          - - - - - - - -
    // ALU A,n          11 aaa 110 n           7          * * * * * * * *
    // RET, RET cc      11 001 001 / 11 ccc 000  10 / 11,5  - - - - - - - -
    // JP nn, JP cc,nn  11 000 011 / 11 ccc 010 nn  10   - - - - - - - -
    // CALL nn, CALL cc 11 001 101 / 11 ccc 100 nn  17 / 17,10  - - - - - - - -
    // PUSH/POP qq      11 qq0 101 / 11 qq0 001  11 / 10  - - - - - - - - (POP AF: all)
    // RST p            11 ppp 111            11          - - - - - - - -
    // OUT (n),A / IN A,(n)  11 01x 011 n     11          - - - - - - - -
    // EX (SP),HL       11 100 011            19          - - - - - - - -
    // clang-format on
NOP:
    NEXT;
LD_BC_nn:
    bc = imm16();
    NEXT;
LD_DE_nn:
    de = imm16();
    NEXT;
LD_HL_nn:
    hl = imm16();
    NEXT;
LD_SP_nn:
    self->m_sp = imm16();
    NEXT;
LD_iBC_A:
    wr(bc, a);
    self->m_memptr = std::uint16_t(a << 8 | ((bc + 1) & 0xFF));
    NEXT;
LD_iDE_A:
    wr(de, a);
    self->m_memptr = std::uint16_t(a << 8 | ((de + 1) & 0xFF));
    NEXT;
LD_A_iBC:
    a = rd(bc);
    self->m_memptr = std::uint16_t(bc + 1);
    NEXT;
LD_A_iDE:
    a = rd(de);
    self->m_memptr = std::uint16_t(de + 1);
    NEXT;
LD_inn_HL : {
    const std::uint16_t nn = imm16();
    wr16(nn, hl);
    self->m_memptr = std::uint16_t(nn + 1);
    NEXT;
}
LD_HL_inn : {
    const std::uint16_t nn = imm16();
    hl = rd16(nn);
    self->m_memptr = std::uint16_t(nn + 1);
    NEXT;
}
LD_inn_A : {
    const std::uint16_t nn = imm16();
    wr(nn, a);
    self->m_memptr = std::uint16_t(a << 8 | ((nn + 1) & 0xFF));
    NEXT;
}
LD_A_inn : {
    const std::uint16_t nn = imm16();
    a = rd(nn);
    self->m_memptr = std::uint16_t(nn + 1);
    NEXT;
}
INC_BC:
    bc = std::uint16_t(bc + 1);
    NEXT;
INC_DE:
    de = std::uint16_t(de + 1);
    NEXT;
INC_HL:
    hl = std::uint16_t(hl + 1);
    NEXT;
INC_SP:
    self->m_sp = std::uint16_t(self->m_sp + 1);
    NEXT;
DEC_BC:
    bc = std::uint16_t(bc - 1);
    NEXT;
DEC_DE:
    de = std::uint16_t(de - 1);
    NEXT;
DEC_HL:
    hl = std::uint16_t(hl - 1);
    NEXT;
DEC_SP:
    self->m_sp = std::uint16_t(self->m_sp - 1);
    NEXT;
    QZ_REG8(QZ_INC_R)
INC_A:
    a = inc8(a);
    NEXTF;
INC_iHL:
    wr(hl, inc8(rd(hl)));
    NEXTF;
    QZ_REG8(QZ_DEC_R)
DEC_A:
    a = dec8(a);
    NEXTF;
DEC_iHL:
    wr(hl, dec8(rd(hl)));
    NEXTF;
    QZ_REG8(QZ_LD_R_N)
LD_A_n:
    a = imm8();
    NEXT;
LD_iHL_n : {
    const std::uint8_t n = imm8();
    wr(hl, n);
    NEXT;
}
RLCA:
    a = std::uint8_t(a << 1 | a >> 7);
    f = std::uint8_t((f & (kFlagS | kFlagZ | kFlagPV)) | (a & (kFlagsXY | kFlagC)));
    NEXTF;
RRCA:
    f = std::uint8_t((f & (kFlagS | kFlagZ | kFlagPV)) | (a & kFlagC));
    a = std::uint8_t(a >> 1 | a << 7);
    f |= a & kFlagsXY;
    NEXTF;
RLA : {
    const std::uint8_t carry = a >> 7;
    a = std::uint8_t(a << 1 | (f & kFlagC));
    f = std::uint8_t((f & (kFlagS | kFlagZ | kFlagPV)) | (a & kFlagsXY) | carry);
    NEXTF;
}
RRA : {
    const std::uint8_t carry = a & kFlagC;
    a = std::uint8_t(a >> 1 | (f & kFlagC) << 7);
    f = std::uint8_t((f & (kFlagS | kFlagZ | kFlagPV)) | (a & kFlagsXY) | carry);
    NEXTF;
}
DAA : {
    std::uint8_t correction = 0;
    std::uint8_t carry = f & kFlagC;
    if ((f & kFlagH) || (a & 0x0F) > 9)
        correction = 0x06;
    if (carry || a > 0x99) {
        correction |= 0x60;
        carry = kFlagC;
    }
    const std::uint8_t r = (f & kFlagN) ? std::uint8_t(a - correction) : std::uint8_t(a + correction);
    f = std::uint8_t(kSZ53P[r] | ((a ^ r) & kFlagH) | (f & kFlagN) | carry);
    a = r;
    NEXTF;
}
CPL:
    a = std::uint8_t(~a);
    f = std::uint8_t((f & (kFlagS | kFlagZ | kFlagPV | kFlagC)) | kFlagH | kFlagN | (a & kFlagsXY));
    NEXTF;
SCF: // the instruction before left the flags alone: Q = 0
    f = std::uint8_t((f & (kFlagS | kFlagZ | kFlagPV)) | kFlagC | ((f | a) & kFlagsXY));
    NEXTF;
SCF_F: // it changed them: Q = F
    f = std::uint8_t((f & (kFlagS | kFlagZ | kFlagPV)) | kFlagC | (a & kFlagsXY));
    NEXTF;
CCF:
    f = std::uint8_t((f & (kFlagS | kFlagZ | kFlagPV)) | ((f & kFlagC) ? kFlagH : kFlagC) |
                     ((f | a) & kFlagsXY));
    NEXTF;
CCF_F:
    f = std::uint8_t((f & (kFlagS | kFlagZ | kFlagPV)) | ((f & kFlagC) ? kFlagH : kFlagC) | (a & kFlagsXY));
    NEXTF;
EX_AF_AF:
    std::swap(a, self->m_a2);
    std::swap(f, self->m_f2);
    NEXT;
EXX:
    self->m_cur->bc = bc;
    self->m_cur->de = de;
    self->m_cur->hl = hl;
    std::swap(self->m_cur, self->m_other);
    bc = self->m_cur->bc;
    de = self->m_cur->de;
    hl = self->m_cur->hl;
    NEXT;
EX_DE_HL:
    std::swap(de, hl);
    NEXT;
EX_iSP_HL : {
    const std::uint16_t v = rd16(self->m_sp);
    wr(std::uint16_t(self->m_sp + 1), std::uint8_t(hl >> 8));
    wr(self->m_sp, std::uint8_t(hl));
    hl = v;
    self->m_memptr = v;
    NEXT;
}
ADD_HL_BC:
    hl = add16(hl, bc);
    NEXTF;
ADD_HL_DE:
    hl = add16(hl, de);
    NEXTF;
ADD_HL_HL:
    hl = add16(hl, hl);
    NEXTF;
ADD_HL_SP:
    hl = add16(hl, self->m_sp);
    NEXTF;
DJNZ:
    bc = std::uint16_t(bc - 0x100);
    if (bc >> 8) {
        const auto d = std::int8_t(rd(pc));
        pc = std::uint16_t(pc + 1 + d);
        self->m_memptr = pc;
        ev += 5 * kT;
        if (self->m_accel && d == -2) {
            saveRegisters();
            if (self->m_lineHook)
                self->m_lineHook->catchUp(*self, self->eventClock());
            self->m_traps->djnzLoop(*self);
            loadRegisters();
        }
    } else {
        pc = std::uint16_t(pc + 1);
    }
    NEXT;
JR : {
    const auto d = std::int8_t(rd(pc));
    pc = std::uint16_t(pc + 1 + d);
    self->m_memptr = pc;
    NEXT;
}
JR_NZ:
    if (!(f & kFlagZ)) {
        const auto d = std::int8_t(rd(pc));
        pc = std::uint16_t(pc + 1 + d);
        self->m_memptr = pc;
        ev += 5 * kT;
        if (self->m_accel && d == -3) {
            saveRegisters();
            if (self->m_lineHook)
                self->m_lineHook->catchUp(*self, self->eventClock());
            self->m_traps->decJrnzLoop(*self, pc);
            loadRegisters();
        }
    } else {
        pc = std::uint16_t(pc + 1);
    }
    NEXT;
    // JR cc,e: taken 12 T-states, else 7.
#define QZ_JR_CC(name, taken)                                                                                \
    name:                                                                                                    \
    if (taken) {                                                                                             \
        pc = std::uint16_t(pc + 1 + std::int8_t(rd(pc)));                                                    \
        self->m_memptr = pc;                                                                                 \
        ev += 5 * kT;                                                                                        \
    } else {                                                                                                 \
        pc = std::uint16_t(pc + 1);                                                                          \
    }                                                                                                        \
    NEXT;
    QZ_JR_CC(JR_Z, f & kFlagZ)
    QZ_JR_CC(JR_NC, !(f & kFlagC))
    QZ_JR_CC(JR_C, f & kFlagC)
#undef QZ_JR_CC
HALT:
    // PC stays on the HALT, which repeats (4 T-states, one refresh count each) until an event
    // accepts an interrupt; the repeats up to the next event are counted at once. Reached while INT
    // is active with interrupts enabled (within the 22 T-states of the pulse), it accepts at once.
    self->m_halted = true;
    pc = std::uint16_t(pc - 1);
    if (self->m_iff1 && self->m_intLine) {
        self->m_q = 0;
        self->m_examineBlocked = false;
        goto examine;
    }
    if (ev < 0) {
        const std::int64_t repeats = (-(ev >> 32) + 3) / 4;
        ev += repeats * (4 * kT + 1);
    }
    NEXT;
DI:
    self->m_iff1 = self->m_iff2 = 0;
    // The program's own reset, unless a stop is on its way (the machine is being paused for
    // something else, or the program is ending).
    if (pc == 1 && self->m_resetObserver &&
        self->m_continuation.load(std::memory_order_relaxed) == Continuation::Fetch) {
        saveRegisters();
        self->m_resetObserver->resetNotification(*self, true, true);
        loadRegisters();
    }
    NEXT;
EI:
    self->m_iff1 = self->m_iff2 = 1;
    self->m_blockedAt = ev;
    NEXT;

    // 0x40-0xBF
#define QZ_LABEL_OP(name, h) name : QZ_NEXT_IF(ldAluBlock(I<0x##h>{}));
    QZ_LD_ALU_FORMS(QZ_LABEL_OP)
#undef QZ_LABEL_OP

ADD_A_n:
    add8(imm8(), 0);
    NEXTF;
ADC_A_n:
    add8(imm8(), f & kFlagC);
    NEXTF;
SUB_n:
    sub8(imm8(), 0);
    NEXTF;
SBC_A_n:
    sub8(imm8(), f & kFlagC);
    NEXTF;
AND_n:
    alu(I<4>{}, imm8());
    NEXTF;
XOR_n:
    alu(I<5>{}, imm8());
    NEXTF;
OR_n:
    alu(I<6>{}, imm8());
    NEXTF;
CP_n:
    cp8(imm8());
    NEXTF;

#define QZ_RET_CC(name, cc)                                                                                  \
    name:                                                                                                    \
    if (condition(I<cc>{})) {                                                                                \
        ev += 6 * kT;                                                                                        \
        pc = pop();                                                                                          \
        self->m_memptr = pc;                                                                                 \
    }                                                                                                        \
    NEXT;
#define QZ_JP_CC(name, cc)                                                                                   \
    name : {                                                                                                 \
        const std::uint16_t nn = imm16();                                                                    \
        self->m_memptr = nn;                                                                                 \
        if (condition(I<cc>{}))                                                                              \
            pc = nn;                                                                                         \
        NEXT;                                                                                                \
    }
#define QZ_CALL_CC(name, cc)                                                                                 \
    name : {                                                                                                 \
        const std::uint16_t nn = imm16();                                                                    \
        self->m_memptr = nn;                                                                                 \
        if (condition(I<cc>{})) {                                                                            \
            ev += 7 * kT;                                                                                    \
            push(pc);                                                                                        \
            pc = nn;                                                                                         \
        }                                                                                                    \
        NEXT;                                                                                                \
    }
#define QZ_RST(name, target)                                                                                 \
    name:                                                                                                    \
    push(pc);                                                                                                \
    pc = target;                                                                                             \
    self->m_memptr = pc;                                                                                     \
    NEXT;
    // clang-format off
    QZ_RET_CC(RET_NZ, 0) QZ_RET_CC(RET_Z, 1) QZ_RET_CC(RET_NC, 2) QZ_RET_CC(RET_C, 3)
    QZ_RET_CC(RET_PO, 4) QZ_RET_CC(RET_PE, 5) QZ_RET_CC(RET_P, 6) QZ_RET_CC(RET_M, 7)
    QZ_JP_CC(JP_NZ, 0) QZ_JP_CC(JP_Z, 1) QZ_JP_CC(JP_NC, 2) QZ_JP_CC(JP_C, 3)
    QZ_JP_CC(JP_PO, 4) QZ_JP_CC(JP_PE, 5) QZ_JP_CC(JP_P, 6) QZ_JP_CC(JP_M, 7)
    QZ_CALL_CC(CALL_NZ, 0) QZ_CALL_CC(CALL_Z, 1) QZ_CALL_CC(CALL_NC, 2) QZ_CALL_CC(CALL_C, 3)
    QZ_CALL_CC(CALL_PO, 4) QZ_CALL_CC(CALL_PE, 5) QZ_CALL_CC(CALL_P, 6) QZ_CALL_CC(CALL_M, 7)
    QZ_RST(RST_00, 0x00) QZ_RST(RST_08, 0x08) QZ_RST(RST_10, 0x10) QZ_RST(RST_18, 0x18)
    QZ_RST(RST_20, 0x20) QZ_RST(RST_28, 0x28) QZ_RST(RST_30, 0x30) QZ_RST(RST_38, 0x38)
    // clang-format on
#undef QZ_RET_CC
#undef QZ_JP_CC
#undef QZ_CALL_CC
#undef QZ_RST

                                    RET : pc = pop();
    self->m_memptr = pc;
    NEXT;
JP : {
    pc = imm16();
    self->m_memptr = pc;
    NEXT;
}
CALL : {
    const std::uint16_t nn = imm16();
    self->m_memptr = nn;
    push(pc);
    pc = nn;
    NEXT;
}
JP_HL:
    pc = hl;
    NEXT;
LD_SP_HL:
    self->m_sp = hl;
    NEXT;
POP_BC:
    bc = pop();
    NEXT;
POP_DE:
    de = pop();
    NEXT;
POP_HL:
    hl = pop();
    NEXT;
POP_AF : {
    const std::uint16_t v = pop();
    a = std::uint8_t(v >> 8);
    f = std::uint8_t(v);
    NEXT;
}
PUSH_BC:
    push(bc);
    NEXT;
PUSH_DE:
    push(de);
    NEXT;
PUSH_HL:
    push(hl);
    NEXT;
PUSH_AF:
    push(std::uint16_t(a << 8 | f));
    NEXT;
OUT_in_A : {
    const std::uint8_t n = imm8();
    portOut(std::uint16_t(a << 8 | n), a);
    self->m_memptr = std::uint16_t(a << 8 | ((n + 1) & 0xFF));
    NEXT;
}
IN_A_in : {
    const std::uint8_t n = imm8();
    const std::uint16_t port = std::uint16_t(a << 8 | n);
    if (self->m_accel && n == 0xFE) {
        saveRegisters();
        if (self->m_lineHook)
            self->m_lineHook->catchUp(*self, self->eventClock());
        const bool trapped = self->m_traps->inFE(*self, pc);
        loadRegisters();
        if (trapped)
            NEXT;
    }
    a = portIn(port);
    self->m_memptr = std::uint16_t(port + 1);
    NEXT;
}

    // ---- CB ----
    // clang-format off
    // form             encoding               T          S Z Y H X P N C
    // ROT r            CB 00 ooo rrr          8          * * * 0 * P 0 *  (ooo: RLC RRC RL RR SLA SRA SLL SRL)
    // ROT (HL)         CB 00 ooo 110         15          * * * 0 * P 0 *
    // BIT b,r          CB 01 bbb rrr          8          * * * 1 * * 0 -  (Y, X from r)
    // BIT b,(HL)       CB 01 bbb 110         12          * * * 1 * * 0 -  (Y, X from MEMPTR's high byte)
    // RES/SET b,r      CB 1x bbb rrr          8          - - - - - - - -
    // RES/SET b,(HL)   CB 1x bbb 110         15          - - - - - - - -
    // clang-format on
prefix_CB:
    op2 = bus.read(pc, ev);
    pc = std::uint16_t(pc + 1);
    ev += kCbTiming[op2];
    goto* kCb[op2];
#define QZ_CB_ROT(y, z) ROT_r_##y##z : QZ_NEXT_IF(cbBlock(I<y * 8 + z>{}));
#define QZ_CB_ROW(y)                                                                                         \
    QZ_CB_ROT(y, 0)                                                                                          \
    QZ_CB_ROT(y, 1)                                                                                          \
    QZ_CB_ROT(y, 2) QZ_CB_ROT(y, 3) QZ_CB_ROT(y, 4) QZ_CB_ROT(y, 5) QZ_CB_ROT(y, 6) QZ_CB_ROT(y, 7)
    QZ_CB_ROW(0)
    QZ_CB_ROW(1)
    QZ_CB_ROW(2)
    QZ_CB_ROW(3)
    QZ_CB_ROW(4)
    QZ_CB_ROW(5) QZ_CB_ROW(6) QZ_CB_ROW(7)
#undef QZ_CB_ROW
#undef QZ_CB_ROT
#define QZ_CB_BIT(z)                                                                                         \
    BIT_b_##z : bitOp(I<z>{});                                                                               \
    NEXTF;                                                                                                   \
    RES_b_##z : resSetOp(I<z>{}, false);                                                                     \
    NEXT;                                                                                                    \
    SET_b_##z : resSetOp(I<z>{}, true);                                                                      \
    NEXT;
        QZ_CB_BIT(0) QZ_CB_BIT(1) QZ_CB_BIT(2) QZ_CB_BIT(3) QZ_CB_BIT(4) QZ_CB_BIT(5) QZ_CB_BIT(6)
            QZ_CB_BIT(7)
#undef QZ_CB_BIT

        // ---- DD and FD ----
    // clang-format off
    // form             encoding               T          S Z Y H X P N C
    // (any opcode)     DD/FD op              4 + op      as the opcode without prefix
    // LD r,(IX+d)      DD 01 rrr 110 d       19          - - - - - - - -
    // LD (IX+d),r/n    DD 01 110 sss d / DD 36 d n  19   - - - - - - - -
    // ALU A,(IX+d)     DD 10 aaa 110 d       19          * * * * * * * *
    // INC/DEC (IX+d)   DD 00 110 10q d       23          * * * * * V * -
    // ADD IX,rr        DD 00 rr1 001         15          - - * * * - 0 *
    // LD IX,nn / (nn)  DD 21 / 2A / 22       14 / 20     - - - - - - - -
    // IXH, IXL forms   DD op (H or L)        8 (11 for n)  as with H and L
    // clang-format on
        prefix_DD : xy = self->m_ix;
    self->m_xyIsIy = false;
    goto index_dispatch;
prefix_FD:
    xy = self->m_iy;
    self->m_xyIsIy = true;
index_dispatch:
    op2 = bus.read(pc, ev);
    pc = std::uint16_t(pc + 1);
    ev += kIndexTiming[op2];
    goto* kIndex[op2];

#define QZ_LABEL_IX(name, h) name : QZ_NEXT_IF(indexLdAluBlock(I<0x##h>{}));
    QZ_INDEX_LD_ALU_FORMS(QZ_LABEL_IX)
#undef QZ_LABEL_IX

ADD_XY_BC:
    xy = add16(xy, bc);
    storeXY();
    NEXTF;
ADD_XY_DE:
    xy = add16(xy, de);
    storeXY();
    NEXTF;
ADD_XY_XY:
    xy = add16(xy, xy);
    storeXY();
    NEXTF;
ADD_XY_SP:
    xy = add16(xy, self->m_sp);
    storeXY();
    NEXTF;
LD_XY_nn:
    xy = imm16();
    storeXY();
    NEXT;
LD_inn_XY : {
    const std::uint16_t nn = imm16();
    wr16(nn, xy);
    self->m_memptr = std::uint16_t(nn + 1);
    NEXT;
}
LD_XY_inn : {
    const std::uint16_t nn = imm16();
    xy = rd16(nn);
    storeXY();
    self->m_memptr = std::uint16_t(nn + 1);
    NEXT;
}
INC_XY:
    xy = std::uint16_t(xy + 1);
    storeXY();
    NEXT;
DEC_XY:
    xy = std::uint16_t(xy - 1);
    storeXY();
    NEXT;
INC_XYH:
    setX8(I<4>{}, inc8(getX8(I<4>{})));
    NEXTF;
DEC_XYH:
    setX8(I<4>{}, dec8(getX8(I<4>{})));
    NEXTF;
INC_XYL:
    setX8(I<5>{}, inc8(getX8(I<5>{})));
    NEXTF;
DEC_XYL:
    setX8(I<5>{}, dec8(getX8(I<5>{})));
    NEXTF;
LD_XYH_n:
    setX8(I<4>{}, imm8());
    NEXT;
LD_XYL_n:
    setX8(I<5>{}, imm8());
    NEXT;
INC_iXYd:
    indexAddress();
    wr(ea, inc8(rd(ea)));
    NEXTF;
DEC_iXYd:
    indexAddress();
    wr(ea, dec8(rd(ea)));
    NEXTF;
LD_iXYd_n : {
    indexAddress();
    const std::uint8_t n = imm8();
    wr(ea, n);
    NEXT;
}
POP_XY:
    xy = pop();
    storeXY();
    NEXT;
PUSH_XY:
    push(xy);
    NEXT;
EX_iSP_XY : {
    const std::uint16_t v = rd16(self->m_sp);
    wr(std::uint16_t(self->m_sp + 1), std::uint8_t(xy >> 8));
    wr(self->m_sp, std::uint8_t(xy));
    xy = v;
    storeXY();
    self->m_memptr = v;
    NEXT;
}
JP_XY:
    pc = xy;
    NEXT;
LD_SP_XY:
    self->m_sp = xy;
    NEXT;

    // DD CB d op: address first, then the opcode byte (not an opcode fetch).
    // clang-format off
    // form             encoding               T          S Z Y H X P N C
    // ROT (IX+d)[,r]   DD CB d 00 ooo rrr    23          * * * 0 * P 0 *  (r /= 110: copy into r)
    // BIT b,(IX+d)     DD CB d 01 bbb xxx    20          * * * 1 * * 0 -  (Y, X from the address's high byte)
    // RES/SET b,(IX+d) DD CB d 1x bbb rrr    23          - - - - - - - -
    // clang-format on
prefix_XYCB:
    indexAddress();
    op2 = bus.read(pc, ev);
    pc = std::uint16_t(pc + 1);
    ev += kIndexCbTiming[op2];
    {
        const std::uint32_t sub = op2;
        op2 = sub | kOp2IndexCb;
        goto* kIndexCb[sub];
    }
#define QZ_XCB_ROT(y, z) ROT_iXYd_##y##z : QZ_NEXT_IF(indexCbBlock(I<y * 8 + z>{}));
#define QZ_XCB_ROW(y)                                                                                        \
    QZ_XCB_ROT(y, 0)                                                                                         \
    QZ_XCB_ROT(y, 1)                                                                                         \
    QZ_XCB_ROT(y, 2) QZ_XCB_ROT(y, 3) QZ_XCB_ROT(y, 4) QZ_XCB_ROT(y, 5) QZ_XCB_ROT(y, 6) QZ_XCB_ROT(y, 7)
    QZ_XCB_ROW(0)
    QZ_XCB_ROW(1)
    QZ_XCB_ROW(2)
    QZ_XCB_ROW(3)
    QZ_XCB_ROW(4)
    QZ_XCB_ROW(5) QZ_XCB_ROW(6) QZ_XCB_ROW(7)
#undef QZ_XCB_ROW
#undef QZ_XCB_ROT
        BIT_b_iXYd : bit((op2 >> 3) & 7, rd(ea), std::uint8_t(ea >> 8));
    NEXTF;
#define QZ_XCB_RESSET(z)                                                                                     \
    RES_b_iXYd_##z : indexResSetOp(I<z>{}, false);                                                               \
    NEXT;                                                                                                    \
    SET_b_iXYd_##z : indexResSetOp(I<z>{}, true);                                                                \
    NEXT;
    QZ_XCB_RESSET(0)
    QZ_XCB_RESSET(1)
    QZ_XCB_RESSET(2)
    QZ_XCB_RESSET(3)
    QZ_XCB_RESSET(4)
    QZ_XCB_RESSET(5) QZ_XCB_RESSET(6) QZ_XCB_RESSET(7)
#undef QZ_XCB_RESSET

        // ---- ED ----
    // clang-format off
    // form             encoding               T          S Z Y H X P N C
    // IN r,(C)         ED 01 rrr 000         12          * * * 0 * P 0 -
    // OUT (C),r        ED 01 rrr 001         12          - - - - - - - -
    // SBC/ADC HL,rr    ED 01 rrq 010         15          * * * * * V * *
    // LD (nn),rr / rr,(nn)  ED 01 rrq 011 nn  20         - - - - - - - -
    // NEG              ED 01 xxx 100          8          * * * * * V 1 *
    // RETN/RETI        ED 01 xxx 101         14          - - - - - - - -
    // IM 0/1/2         ED 01 xmm 110          8          - - - - - - - -
    // LD I,A / R,A     ED 47 / 4F             9          - - - - - - - -
    // LD A,I / A,R     ED 57 / 5F             9          * * * 0 * F 0 -  (P/V = IFF2)
    // RRD / RLD        ED 67 / 6F            18          * * * 0 * P 0 -
    // LDI LDD          ED A0 / A8            16          - - * 0 * * 0 -  (LDIR/LDDR: 21 per repeat)
    // CPI CPD          ED A1 / A9            16          * * * * * * 1 -  (CPIR/CPDR: 21 per repeat)
    // INI IND OUTI OUTD  ED A2 A3 AA AB      16          * * * * * * * *  (repeats: 21)
    // (others)         ED xx                  8          - - - - - - - -
    // clang-format on
        prefix_ED : op2 = bus.read(pc, ev);
    pc = std::uint16_t(pc + 1);
    ev += kEdTiming[op2];
    goto* kEd[op2];
#define QZ_ED_OP(name, h) name : QZ_NEXT_IF(edBlock(I<0x##h>{}));
    QZ_ED_FORMS(QZ_ED_OP)
#undef QZ_ED_OP
NEG:
    edBlock(I<0x44>{});
    NEXTF;
RETN:
    edBlock(I<0x45>{});
    NEXT;
IM_0:
    self->m_im = 0;
    NEXT;
IM_1:
    self->m_im = 1;
    NEXT;
IM_2:
    self->m_im = 2;
    NEXT;
ED_NOP:
    NEXT;

    // One step of a block instruction (step: ldStep, cpStep, inStep, outStep; dir: +1 or -1).
#define QZ_BLOCK(name, step, dir)                                                                            \
    name:                                                                                                    \
    step(dir);                                                                                               \
    NEXTF;
    // Its repeating form: the step again while `more` holds; copies and compares (compare: 1) may run
    // in the fast block mode.
#define QZ_BLOCK_REPEAT(name, step, dir, more, compare)                                                      \
    name:                                                                                                    \
    if (self->m_fastBlock) {                                                                                 \
        fastBlock(step, dir, compare == 1);                                                                  \
        NEXTF;                                                                                               \
    }                                                                                                        \
    step(dir);                                                                                               \
    if (more)                                                                                                \
        repeat();                                                                                            \
    NEXTF;
#define QZ_BLOCK_IO_REPEAT(name, step, dir)                                                                  \
    name:                                                                                                    \
    step(dir);                                                                                               \
    if (bc >> 8)                                                                                             \
        repeatIo();                                                                                          \
    NEXTF;
    // clang-format off
    QZ_BLOCK(LDI, ldStep, 1)   QZ_BLOCK(LDD, ldStep, -1)
    QZ_BLOCK(CPI, cpStep, 1)   QZ_BLOCK(CPD, cpStep, -1)
    QZ_BLOCK(INI, inStep, 1)   QZ_BLOCK(IND, inStep, -1)
    QZ_BLOCK(OUTI, outStep, 1) QZ_BLOCK(OUTD, outStep, -1)
    QZ_BLOCK_REPEAT(LDIR, ldStep, 1, bc, 0)  QZ_BLOCK_REPEAT(LDDR, ldStep, -1, bc, 0)
    QZ_BLOCK_REPEAT(CPIR, cpStep, 1, bc && !(f & kFlagZ), 1)  QZ_BLOCK_REPEAT(CPDR, cpStep, -1, bc && !(f & kFlagZ), 1)
    QZ_BLOCK_IO_REPEAT(INIR, inStep, 1)  QZ_BLOCK_IO_REPEAT(INDR, inStep, -1)
    QZ_BLOCK_IO_REPEAT(OTIR, outStep, 1) QZ_BLOCK_IO_REPEAT(OTDR, outStep, -1)
    // clang-format on
#undef QZ_BLOCK
#undef QZ_BLOCK_REPEAT
#undef QZ_BLOCK_IO_REPEAT
}

#undef QZ_FETCH_FROM
#undef QZ_NEXT_IF
#undef QZ_RESUME
#undef NEXT
#undef NEXTF
#undef QZ_ED_FORMS
#undef QZ_REG8
#undef QZ_INC_R
#undef QZ_DEC_R
#undef QZ_LD_R_N
#undef QZ_MAIN_GRID
#undef QZ_LD_ALU_FORMS
#undef QZ_INDEX_LD_ALU_FORMS
#undef QZ_X16
#undef QZ_INLINE
#pragma GCC diagnostic pop

} // namespace quillon
