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

// Opcode lists for the label generators.
#define QZ_HEX16(M, h)                                                                                     \
    M(h##0) M(h##1) M(h##2) M(h##3) M(h##4) M(h##5) M(h##6) M(h##7) M(h##8) M(h##9) M(h##A) M(h##B)      \
        M(h##C) M(h##D) M(h##E) M(h##F)
#define QZ_HEX256(M)                                                                                       \
    QZ_HEX16(M, 0) QZ_HEX16(M, 1) QZ_HEX16(M, 2) QZ_HEX16(M, 3) QZ_HEX16(M, 4) QZ_HEX16(M, 5)              \
    QZ_HEX16(M, 6) QZ_HEX16(M, 7) QZ_HEX16(M, 8) QZ_HEX16(M, 9) QZ_HEX16(M, A) QZ_HEX16(M, B)              \
    QZ_HEX16(M, C) QZ_HEX16(M, D) QZ_HEX16(M, E) QZ_HEX16(M, F)
#define QZ_LD_ALU_BLOCK(M)                                                                                 \
    QZ_HEX16(M, 4) QZ_HEX16(M, 5) QZ_HEX16(M, 6)                                                           \
    M(70) M(71) M(72) M(73) M(74) M(75) M(77) M(78) M(79) M(7A) M(7B) M(7C) M(7D) M(7E) M(7F)             \
    QZ_HEX16(M, 8) QZ_HEX16(M, 9) QZ_HEX16(M, A) QZ_HEX16(M, B)
// The 0x40-0xBF opcodes that use H, L or (HL), which the index prefixes change.
#define QZ_INDEX_FORMS(M) M(44) M(45) M(46) M(4C) M(4D) M(4E) M(54) M(55) M(56) M(5C) M(5D) M(5E) M(60) \
    M(61) M(62) M(63) M(64) M(65) M(66) M(67) M(68) M(69) M(6A) M(6B) M(6C) M(6D) M(6E) M(6F) M(70) M(71) \
    M(72) M(73) M(74) M(75) M(77) M(7C) M(7D) M(7E) M(84) M(85) M(86) M(8C) M(8D) M(8E) M(94) M(95) M(96) \
    M(9C) M(9D) M(9E) M(A4) M(A5) M(A6) M(AC) M(AD) M(AE) M(B4) M(B5) M(B6) M(BC) M(BD) M(BE)
// The ED forms decoded per opcode (NEG, RETN, IM and the no-operation opcodes have one label each).
#define QZ_ED_FORMS(M) M(40) M(41) M(42) M(43) M(48) M(49) M(4A) M(4B) M(50) M(51) M(52) M(53) M(58) M(59) M(5A) M(5B) M(60) M(61) M(62) M(63) M(68) M(69) M(6A) M(6B) M(70) M(71) M(72) M(73) M(78) M(79) M(7A) M(7B) M(47) M(4F) M(57) M(5F) M(67) M(6F)

#define QZ_ADDR(prefix, h) &&prefix##h,
#define QZ_ADDR_OP(h) QZ_ADDR(op_, h)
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
    // Main table: opcode (value byte) and, in the upper half, the same opcode with a breakpoint.
    static const void* const kMain[512] = {
        //  x0          x1          x2           x3           x4           x5          x6          x7
        //  x8          x9          xA           xB           xC           xD          xE          xF
        &&NOP,       &&LD_BC_nn, &&LD_iBC_A,  &&INC_BC,    &&INC_B,     &&DEC_B,    &&LD_B_n,   &&RLCA,      // 0x
        &&EX_AF_AF,  &&ADD_HL_BC,&&LD_A_iBC,  &&DEC_BC,    &&INC_C,     &&DEC_C,    &&LD_C_n,   &&RRCA,
        &&DJNZ,      &&LD_DE_nn, &&LD_iDE_A,  &&INC_DE,    &&INC_D,     &&DEC_D,    &&LD_D_n,   &&RLA,       // 1x
        &&JR,        &&ADD_HL_DE,&&LD_A_iDE,  &&DEC_DE,    &&INC_E,     &&DEC_E,    &&LD_E_n,   &&RRA,
        &&JR_NZ,     &&LD_HL_nn, &&LD_inn_HL, &&INC_HL,    &&INC_H,     &&DEC_H,    &&LD_H_n,   &&DAA,       // 2x
        &&JR_Z,      &&ADD_HL_HL,&&LD_HL_inn, &&DEC_HL,    &&INC_L,     &&DEC_L,    &&LD_L_n,   &&CPL,
        &&JR_NC,     &&LD_SP_nn, &&LD_inn_A,  &&INC_SP,    &&INC_iHL,   &&DEC_iHL,  &&LD_iHL_n, &&SCF,       // 3x
        &&JR_C,      &&ADD_HL_SP,&&LD_A_inn,  &&DEC_SP,    &&INC_A,     &&DEC_A,    &&LD_A_n,   &&CCF,
        // 0x40-0xBF: LD r,r' / LD r,(HL) / LD (HL),r and ALU A,r / ALU A,(HL); 0x76 is HALT.
        QZ_HEX16(QZ_ADDR_OP, 4) QZ_HEX16(QZ_ADDR_OP, 5) QZ_HEX16(QZ_ADDR_OP, 6)
        &&op_70, &&op_71, &&op_72, &&op_73, &&op_74, &&op_75, &&HALT, &&op_77,
        &&op_78, &&op_79, &&op_7A, &&op_7B, &&op_7C, &&op_7D, &&op_7E, &&op_7F,
        QZ_HEX16(QZ_ADDR_OP, 8) QZ_HEX16(QZ_ADDR_OP, 9) QZ_HEX16(QZ_ADDR_OP, A) QZ_HEX16(QZ_ADDR_OP, B)
        &&RET_NZ,    &&POP_BC,   &&JP_NZ,     &&JP,        &&CALL_NZ,   &&PUSH_BC,  &&ADD_A_n,  &&RST_00,    // Cx
        &&RET_Z,     &&RET,      &&JP_Z,      &&prefix_CB, &&CALL_Z,    &&CALL,     &&ADC_A_n,  &&RST_08,
        &&RET_NC,    &&POP_DE,   &&JP_NC,     &&OUT_in_A,  &&CALL_NC,   &&PUSH_DE,  &&SUB_n,    &&RST_10,    // Dx
        &&RET_C,     &&EXX,      &&JP_C,      &&IN_A_in,   &&CALL_C,    &&prefix_DD,&&SBC_A_n,  &&RST_18,
        &&RET_PO,    &&POP_HL,   &&JP_PO,     &&EX_iSP_HL, &&CALL_PO,   &&PUSH_HL,  &&AND_n,    &&RST_20,    // Ex
        &&RET_PE,    &&JP_HL,    &&JP_PE,     &&EX_DE_HL,  &&CALL_PE,   &&prefix_ED,&&XOR_n,    &&RST_28,
        &&RET_P,     &&POP_AF,   &&JP_P,      &&DI,        &&CALL_P,    &&PUSH_AF,  &&OR_n,     &&RST_30,    // Fx
        &&RET_M,     &&LD_SP_HL, &&JP_M,      &&EI,        &&CALL_M,    &&prefix_FD,&&CP_n,     &&RST_38,
        // 0x100-0x1FF: cells with the breakpoint bit set.
        QZ_X16(QZ_X16(&&breakpoint))};

    // The same after an instruction that changed the flags.
    static const void* const kMainF[512] = {
        //  x0          x1          x2           x3           x4           x5          x6          x7
        //  x8          x9          xA           xB           xC           xD          xE          xF
        &&NOP,       &&LD_BC_nn, &&LD_iBC_A,  &&INC_BC,    &&INC_B,     &&DEC_B,    &&LD_B_n,   &&RLCA,      // 0x
        &&EX_AF_AF,  &&ADD_HL_BC,&&LD_A_iBC,  &&DEC_BC,    &&INC_C,     &&DEC_C,    &&LD_C_n,   &&RRCA,
        &&DJNZ,      &&LD_DE_nn, &&LD_iDE_A,  &&INC_DE,    &&INC_D,     &&DEC_D,    &&LD_D_n,   &&RLA,       // 1x
        &&JR,        &&ADD_HL_DE,&&LD_A_iDE,  &&DEC_DE,    &&INC_E,     &&DEC_E,    &&LD_E_n,   &&RRA,
        &&JR_NZ,     &&LD_HL_nn, &&LD_inn_HL, &&INC_HL,    &&INC_H,     &&DEC_H,    &&LD_H_n,   &&DAA,       // 2x
        &&JR_Z,      &&ADD_HL_HL,&&LD_HL_inn, &&DEC_HL,    &&INC_L,     &&DEC_L,    &&LD_L_n,   &&CPL,
        &&JR_NC,     &&LD_SP_nn, &&LD_inn_A,  &&INC_SP,    &&INC_iHL,   &&DEC_iHL,  &&LD_iHL_n, &&SCF_F,       // 3x
        &&JR_C,      &&ADD_HL_SP,&&LD_A_inn,  &&DEC_SP,    &&INC_A,     &&DEC_A,    &&LD_A_n,   &&CCF_F,
        // 0x40-0xBF: LD r,r' / LD r,(HL) / LD (HL),r and ALU A,r / ALU A,(HL); 0x76 is HALT.
        QZ_HEX16(QZ_ADDR_OP, 4) QZ_HEX16(QZ_ADDR_OP, 5) QZ_HEX16(QZ_ADDR_OP, 6)
        &&op_70, &&op_71, &&op_72, &&op_73, &&op_74, &&op_75, &&HALT, &&op_77,
        &&op_78, &&op_79, &&op_7A, &&op_7B, &&op_7C, &&op_7D, &&op_7E, &&op_7F,
        QZ_HEX16(QZ_ADDR_OP, 8) QZ_HEX16(QZ_ADDR_OP, 9) QZ_HEX16(QZ_ADDR_OP, A) QZ_HEX16(QZ_ADDR_OP, B)
        &&RET_NZ,    &&POP_BC,   &&JP_NZ,     &&JP,        &&CALL_NZ,   &&PUSH_BC,  &&ADD_A_n,  &&RST_00,    // Cx
        &&RET_Z,     &&RET,      &&JP_Z,      &&prefix_CB, &&CALL_Z,    &&CALL,     &&ADC_A_n,  &&RST_08,
        &&RET_NC,    &&POP_DE,   &&JP_NC,     &&OUT_in_A,  &&CALL_NC,   &&PUSH_DE,  &&SUB_n,    &&RST_10,    // Dx
        &&RET_C,     &&EXX,      &&JP_C,      &&IN_A_in,   &&CALL_C,    &&prefix_DD,&&SBC_A_n,  &&RST_18,
        &&RET_PO,    &&POP_HL,   &&JP_PO,     &&EX_iSP_HL, &&CALL_PO,   &&PUSH_HL,  &&AND_n,    &&RST_20,    // Ex
        &&RET_PE,    &&JP_HL,    &&JP_PE,     &&EX_DE_HL,  &&CALL_PE,   &&prefix_ED,&&XOR_n,    &&RST_28,
        &&RET_P,     &&POP_AF,   &&JP_P,      &&DI,        &&CALL_P,    &&PUSH_AF,  &&OR_n,     &&RST_30,    // Fx
        &&RET_M,     &&LD_SP_HL, &&JP_M,      &&EI,        &&CALL_M,    &&prefix_FD,&&CP_n,     &&RST_38,
        // 0x100-0x1FF: cells with the breakpoint bit set.
        QZ_X16(QZ_X16(&&breakpointF))};

    // DD and FD: the index forms; everything else runs as unprefixed after the prefix's 4 T-states.
    static const void* const kIndex[256] = {
        &&NOP,       &&LD_BC_nn, &&LD_iBC_A,  &&INC_BC,    &&INC_B,     &&DEC_B,    &&LD_B_n,   &&RLCA,      // 0x
        &&EX_AF_AF,  &&ADD_XY_BC,&&LD_A_iBC,  &&DEC_BC,    &&INC_C,     &&DEC_C,    &&LD_C_n,   &&RRCA,
        &&DJNZ,      &&LD_DE_nn, &&LD_iDE_A,  &&INC_DE,    &&INC_D,     &&DEC_D,    &&LD_D_n,   &&RLA,       // 1x
        &&JR,        &&ADD_XY_DE,&&LD_A_iDE,  &&DEC_DE,    &&INC_E,     &&DEC_E,    &&LD_E_n,   &&RRA,
        &&JR_NZ,     &&LD_XY_nn, &&LD_inn_XY, &&INC_XY,    &&INC_XYH,   &&DEC_XYH,  &&LD_XYH_n, &&DAA,       // 2x
        &&JR_Z,      &&ADD_XY_XY,&&LD_XY_inn, &&DEC_XY,    &&INC_XYL,   &&DEC_XYL,  &&LD_XYL_n, &&CPL,
        &&JR_NC,     &&LD_SP_nn, &&LD_inn_A,  &&INC_SP,    &&INC_iXYd,  &&DEC_iXYd, &&LD_iXYd_n,&&SCF,       // 3x
        &&JR_C,      &&ADD_XY_SP,&&LD_A_inn,  &&DEC_SP,    &&INC_A,     &&DEC_A,    &&LD_A_n,   &&CCF,
        // 0x40-0xBF: the forms with IXH, IXL or (IX+d); the others as unprefixed.
        &&op_40, &&op_41, &&op_42, &&op_43, &&ix_44, &&ix_45, &&ix_46, &&op_47,
        &&op_48, &&op_49, &&op_4A, &&op_4B, &&ix_4C, &&ix_4D, &&ix_4E, &&op_4F,
        &&op_50, &&op_51, &&op_52, &&op_53, &&ix_54, &&ix_55, &&ix_56, &&op_57,
        &&op_58, &&op_59, &&op_5A, &&op_5B, &&ix_5C, &&ix_5D, &&ix_5E, &&op_5F,
        &&ix_60, &&ix_61, &&ix_62, &&ix_63, &&ix_64, &&ix_65, &&ix_66, &&ix_67,
        &&ix_68, &&ix_69, &&ix_6A, &&ix_6B, &&ix_6C, &&ix_6D, &&ix_6E, &&ix_6F,
        &&ix_70, &&ix_71, &&ix_72, &&ix_73, &&ix_74, &&ix_75, &&HALT, &&ix_77,
        &&op_78, &&op_79, &&op_7A, &&op_7B, &&ix_7C, &&ix_7D, &&ix_7E, &&op_7F,
        &&op_80, &&op_81, &&op_82, &&op_83, &&ix_84, &&ix_85, &&ix_86, &&op_87,
        &&op_88, &&op_89, &&op_8A, &&op_8B, &&ix_8C, &&ix_8D, &&ix_8E, &&op_8F,
        &&op_90, &&op_91, &&op_92, &&op_93, &&ix_94, &&ix_95, &&ix_96, &&op_97,
        &&op_98, &&op_99, &&op_9A, &&op_9B, &&ix_9C, &&ix_9D, &&ix_9E, &&op_9F,
        &&op_A0, &&op_A1, &&op_A2, &&op_A3, &&ix_A4, &&ix_A5, &&ix_A6, &&op_A7,
        &&op_A8, &&op_A9, &&op_AA, &&op_AB, &&ix_AC, &&ix_AD, &&ix_AE, &&op_AF,
        &&op_B0, &&op_B1, &&op_B2, &&op_B3, &&ix_B4, &&ix_B5, &&ix_B6, &&op_B7,
        &&op_B8, &&op_B9, &&op_BA, &&op_BB, &&ix_BC, &&ix_BD, &&ix_BE, &&op_BF,
        &&RET_NZ,    &&POP_BC,   &&JP_NZ,     &&JP,        &&CALL_NZ,   &&PUSH_BC,  &&ADD_A_n,  &&RST_00,    // Cx
        &&RET_Z,     &&RET,      &&JP_Z,      &&prefix_XYCB,&&CALL_Z,   &&CALL,     &&ADC_A_n,  &&RST_08,
        &&RET_NC,    &&POP_DE,   &&JP_NC,     &&OUT_in_A,  &&CALL_NC,   &&PUSH_DE,  &&SUB_n,    &&RST_10,    // Dx
        &&RET_C,     &&EXX,      &&JP_C,      &&IN_A_in,   &&CALL_C,    &&prefix_DD,&&SBC_A_n,  &&RST_18,
        &&RET_PO,    &&POP_XY,   &&JP_PO,     &&EX_iSP_XY, &&CALL_PO,   &&PUSH_XY,  &&AND_n,    &&RST_20,    // Ex
        &&RET_PE,    &&JP_XY,    &&JP_PE,     &&EX_DE_HL,  &&CALL_PE,   &&prefix_ED,&&XOR_n,    &&RST_28,
        &&RET_P,     &&POP_AF,   &&JP_P,      &&DI,        &&CALL_P,    &&PUSH_AF,  &&OR_n,     &&RST_30,    // Fx
        &&RET_M,     &&LD_SP_XY, &&JP_M,      &&EI,        &&CALL_M,    &&prefix_FD,&&CP_n,     &&RST_38};

    // CB: rotates and shifts per operation and register; BIT, RES and SET per register, the bit
    // number taken from the opcode at run time.
    static const void* const kCb[256] = {
        &&cbr_00, &&cbr_01, &&cbr_02, &&cbr_03, &&cbr_04, &&cbr_05, &&cbr_06, &&cbr_07,
        &&cbr_10, &&cbr_11, &&cbr_12, &&cbr_13, &&cbr_14, &&cbr_15, &&cbr_16, &&cbr_17,
        &&cbr_20, &&cbr_21, &&cbr_22, &&cbr_23, &&cbr_24, &&cbr_25, &&cbr_26, &&cbr_27,
        &&cbr_30, &&cbr_31, &&cbr_32, &&cbr_33, &&cbr_34, &&cbr_35, &&cbr_36, &&cbr_37,
        &&cbr_40, &&cbr_41, &&cbr_42, &&cbr_43, &&cbr_44, &&cbr_45, &&cbr_46, &&cbr_47,
        &&cbr_50, &&cbr_51, &&cbr_52, &&cbr_53, &&cbr_54, &&cbr_55, &&cbr_56, &&cbr_57,
        &&cbr_60, &&cbr_61, &&cbr_62, &&cbr_63, &&cbr_64, &&cbr_65, &&cbr_66, &&cbr_67,
        &&cbr_70, &&cbr_71, &&cbr_72, &&cbr_73, &&cbr_74, &&cbr_75, &&cbr_76, &&cbr_77,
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
        &&xcbr_00, &&xcbr_01, &&xcbr_02, &&xcbr_03, &&xcbr_04, &&xcbr_05, &&xcbr_06, &&xcbr_07,
        &&xcbr_10, &&xcbr_11, &&xcbr_12, &&xcbr_13, &&xcbr_14, &&xcbr_15, &&xcbr_16, &&xcbr_17,
        &&xcbr_20, &&xcbr_21, &&xcbr_22, &&xcbr_23, &&xcbr_24, &&xcbr_25, &&xcbr_26, &&xcbr_27,
        &&xcbr_30, &&xcbr_31, &&xcbr_32, &&xcbr_33, &&xcbr_34, &&xcbr_35, &&xcbr_36, &&xcbr_37,
        &&xcbr_40, &&xcbr_41, &&xcbr_42, &&xcbr_43, &&xcbr_44, &&xcbr_45, &&xcbr_46, &&xcbr_47,
        &&xcbr_50, &&xcbr_51, &&xcbr_52, &&xcbr_53, &&xcbr_54, &&xcbr_55, &&xcbr_56, &&xcbr_57,
        &&xcbr_60, &&xcbr_61, &&xcbr_62, &&xcbr_63, &&xcbr_64, &&xcbr_65, &&xcbr_66, &&xcbr_67,
        &&xcbr_70, &&xcbr_71, &&xcbr_72, &&xcbr_73, &&xcbr_74, &&xcbr_75, &&xcbr_76, &&xcbr_77,
        &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b,
        &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b,
        &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b,
        &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b,
        &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b,
        &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b,
        &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b,
        &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b, &&XBIT_b,
        &&XRES_b_0, &&XRES_b_1, &&XRES_b_2, &&XRES_b_3, &&XRES_b_4, &&XRES_b_5, &&XRES_b_6, &&XRES_b_7,
        &&XRES_b_0, &&XRES_b_1, &&XRES_b_2, &&XRES_b_3, &&XRES_b_4, &&XRES_b_5, &&XRES_b_6, &&XRES_b_7,
        &&XRES_b_0, &&XRES_b_1, &&XRES_b_2, &&XRES_b_3, &&XRES_b_4, &&XRES_b_5, &&XRES_b_6, &&XRES_b_7,
        &&XRES_b_0, &&XRES_b_1, &&XRES_b_2, &&XRES_b_3, &&XRES_b_4, &&XRES_b_5, &&XRES_b_6, &&XRES_b_7,
        &&XRES_b_0, &&XRES_b_1, &&XRES_b_2, &&XRES_b_3, &&XRES_b_4, &&XRES_b_5, &&XRES_b_6, &&XRES_b_7,
        &&XRES_b_0, &&XRES_b_1, &&XRES_b_2, &&XRES_b_3, &&XRES_b_4, &&XRES_b_5, &&XRES_b_6, &&XRES_b_7,
        &&XRES_b_0, &&XRES_b_1, &&XRES_b_2, &&XRES_b_3, &&XRES_b_4, &&XRES_b_5, &&XRES_b_6, &&XRES_b_7,
        &&XRES_b_0, &&XRES_b_1, &&XRES_b_2, &&XRES_b_3, &&XRES_b_4, &&XRES_b_5, &&XRES_b_6, &&XRES_b_7,
        &&XSET_b_0, &&XSET_b_1, &&XSET_b_2, &&XSET_b_3, &&XSET_b_4, &&XSET_b_5, &&XSET_b_6, &&XSET_b_7,
        &&XSET_b_0, &&XSET_b_1, &&XSET_b_2, &&XSET_b_3, &&XSET_b_4, &&XSET_b_5, &&XSET_b_6, &&XSET_b_7,
        &&XSET_b_0, &&XSET_b_1, &&XSET_b_2, &&XSET_b_3, &&XSET_b_4, &&XSET_b_5, &&XSET_b_6, &&XSET_b_7,
        &&XSET_b_0, &&XSET_b_1, &&XSET_b_2, &&XSET_b_3, &&XSET_b_4, &&XSET_b_5, &&XSET_b_6, &&XSET_b_7,
        &&XSET_b_0, &&XSET_b_1, &&XSET_b_2, &&XSET_b_3, &&XSET_b_4, &&XSET_b_5, &&XSET_b_6, &&XSET_b_7,
        &&XSET_b_0, &&XSET_b_1, &&XSET_b_2, &&XSET_b_3, &&XSET_b_4, &&XSET_b_5, &&XSET_b_6, &&XSET_b_7,
        &&XSET_b_0, &&XSET_b_1, &&XSET_b_2, &&XSET_b_3, &&XSET_b_4, &&XSET_b_5, &&XSET_b_6, &&XSET_b_7,
        &&XSET_b_0, &&XSET_b_1, &&XSET_b_2, &&XSET_b_3, &&XSET_b_4, &&XSET_b_5, &&XSET_b_6, &&XSET_b_7,
    };
    // ED: 0x40-0x7F per form, the block instructions, no operation elsewhere.
    static const void* const kEd[256] = {
        QZ_X16(&&ED_NOP), QZ_X16(&&ED_NOP), QZ_X16(&&ED_NOP), QZ_X16(&&ED_NOP),
        &&ed_40, &&ed_41, &&ed_42, &&ed_43, &&NEG, &&RETN, &&IM_0, &&ed_47,
        &&ed_48, &&ed_49, &&ed_4A, &&ed_4B, &&NEG, &&RETN, &&IM_0, &&ed_4F,
        &&ed_50, &&ed_51, &&ed_52, &&ed_53, &&NEG, &&RETN, &&IM_1, &&ed_57,
        &&ed_58, &&ed_59, &&ed_5A, &&ed_5B, &&NEG, &&RETN, &&IM_2, &&ed_5F,
        &&ed_60, &&ed_61, &&ed_62, &&ed_63, &&NEG, &&RETN, &&IM_0, &&ed_67,
        &&ed_68, &&ed_69, &&ed_6A, &&ed_6B, &&NEG, &&RETN, &&IM_0, &&ed_6F,
        &&ed_70, &&ed_71, &&ed_72, &&ed_73, &&NEG, &&RETN, &&IM_1, &&ED_NOP,
        &&ed_78, &&ed_79, &&ed_7A, &&ed_7B, &&NEG, &&RETN, &&IM_2, &&ED_NOP,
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
    // 0x40-0xBF: LD r,r' / LD r,(HL) / LD (HL),r / ALU A,r / ALU A,(HL).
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

    // ---- unprefixed ----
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
INC_B:
    set8(I<0>{}, inc8(get8(I<0>{})));
    NEXTF;
INC_C:
    set8(I<1>{}, inc8(get8(I<1>{})));
    NEXTF;
INC_D:
    set8(I<2>{}, inc8(get8(I<2>{})));
    NEXTF;
INC_E:
    set8(I<3>{}, inc8(get8(I<3>{})));
    NEXTF;
INC_H:
    set8(I<4>{}, inc8(get8(I<4>{})));
    NEXTF;
INC_L:
    set8(I<5>{}, inc8(get8(I<5>{})));
    NEXTF;
INC_A:
    a = inc8(a);
    NEXTF;
INC_iHL:
    wr(hl, inc8(rd(hl)));
    NEXTF;
DEC_B:
    set8(I<0>{}, dec8(get8(I<0>{})));
    NEXTF;
DEC_C:
    set8(I<1>{}, dec8(get8(I<1>{})));
    NEXTF;
DEC_D:
    set8(I<2>{}, dec8(get8(I<2>{})));
    NEXTF;
DEC_E:
    set8(I<3>{}, dec8(get8(I<3>{})));
    NEXTF;
DEC_H:
    set8(I<4>{}, dec8(get8(I<4>{})));
    NEXTF;
DEC_L:
    set8(I<5>{}, dec8(get8(I<5>{})));
    NEXTF;
DEC_A:
    a = dec8(a);
    NEXTF;
DEC_iHL:
    wr(hl, dec8(rd(hl)));
    NEXTF;
LD_B_n:
    set8(I<0>{}, imm8());
    NEXT;
LD_C_n:
    set8(I<1>{}, imm8());
    NEXT;
LD_D_n:
    set8(I<2>{}, imm8());
    NEXT;
LD_E_n:
    set8(I<3>{}, imm8());
    NEXT;
LD_H_n:
    set8(I<4>{}, imm8());
    NEXT;
LD_L_n:
    set8(I<5>{}, imm8());
    NEXT;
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
JR_Z:
    if (f & kFlagZ) {
        pc = std::uint16_t(pc + 1 + std::int8_t(rd(pc)));
        self->m_memptr = pc;
        ev += 5 * kT;
    } else {
        pc = std::uint16_t(pc + 1);
    }
    NEXT;
JR_NC:
    if (!(f & kFlagC)) {
        pc = std::uint16_t(pc + 1 + std::int8_t(rd(pc)));
        self->m_memptr = pc;
        ev += 5 * kT;
    } else {
        pc = std::uint16_t(pc + 1);
    }
    NEXT;
JR_C:
    if (f & kFlagC) {
        pc = std::uint16_t(pc + 1 + std::int8_t(rd(pc)));
        self->m_memptr = pc;
        ev += 5 * kT;
    } else {
        pc = std::uint16_t(pc + 1);
    }
    NEXT;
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
#define QZ_LABEL_OP(h) op_##h : QZ_NEXT_IF(ldAluBlock(I<0x##h>{}));
    QZ_LD_ALU_BLOCK(QZ_LABEL_OP)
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
prefix_CB:
    op2 = bus.read(pc, ev);
    pc = std::uint16_t(pc + 1);
    ev += kCbTiming[op2];
    goto* kCb[op2];
#define QZ_CB_ROT(y, z) cbr_##y##z : QZ_NEXT_IF(cbBlock(I<y * 8 + z>{}));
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

#define QZ_LABEL_IX(h) ix_##h : QZ_NEXT_IF(indexLdAluBlock(I<0x##h>{}));
    QZ_INDEX_FORMS(QZ_LABEL_IX)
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
#define QZ_XCB_ROT(y, z) xcbr_##y##z : QZ_NEXT_IF(indexCbBlock(I<y * 8 + z>{}));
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
        XBIT_b : bit((op2 >> 3) & 7, rd(ea), std::uint8_t(ea >> 8));
    NEXTF;
#define QZ_XCB_RESSET(z)                                                                                     \
    XRES_b_##z : indexResSetOp(I<z>{}, false);                                                               \
    NEXT;                                                                                                    \
    XSET_b_##z : indexResSetOp(I<z>{}, true);                                                                \
    NEXT;
    QZ_XCB_RESSET(0)
    QZ_XCB_RESSET(1)
    QZ_XCB_RESSET(2)
    QZ_XCB_RESSET(3)
    QZ_XCB_RESSET(4)
    QZ_XCB_RESSET(5) QZ_XCB_RESSET(6) QZ_XCB_RESSET(7)
#undef QZ_XCB_RESSET

        // ---- ED ----
        prefix_ED : op2 = bus.read(pc, ev);
    pc = std::uint16_t(pc + 1);
    ev += kEdTiming[op2];
    goto* kEd[op2];
#define QZ_ED_OP(h) ed_##h : QZ_NEXT_IF(edBlock(I<0x##h>{}));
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

LDI:
    ldStep(1);
    NEXTF;
LDD:
    ldStep(-1);
    NEXTF;
LDIR:
    if (self->m_fastBlock) {
        fastBlock(ldStep, 1, false);
        NEXTF;
    }
    ldStep(1);
    if (bc)
        repeat();
    NEXTF;
LDDR:
    if (self->m_fastBlock) {
        fastBlock(ldStep, -1, false);
        NEXTF;
    }
    ldStep(-1);
    if (bc)
        repeat();
    NEXTF;
CPI:
    cpStep(1);
    NEXTF;
CPD:
    cpStep(-1);
    NEXTF;
CPIR:
    if (self->m_fastBlock) {
        fastBlock(cpStep, 1, true);
        NEXTF;
    }
    cpStep(1);
    if (bc && !(f & kFlagZ))
        repeat();
    NEXTF;
CPDR:
    if (self->m_fastBlock) {
        fastBlock(cpStep, -1, true);
        NEXTF;
    }
    cpStep(-1);
    if (bc && !(f & kFlagZ))
        repeat();
    NEXTF;
INI:
    inStep(1);
    NEXTF;
IND:
    inStep(-1);
    NEXTF;
INIR:
    inStep(1);
    if (bc >> 8)
        repeatIo();
    NEXTF;
INDR:
    inStep(-1);
    if (bc >> 8)
        repeatIo();
    NEXTF;
OUTI:
    outStep(1);
    NEXTF;
OUTD:
    outStep(-1);
    NEXTF;
OTIR:
    outStep(1);
    if (bc >> 8)
        repeatIo();
    NEXTF;
OTDR:
    outStep(-1);
    if (bc >> 8)
        repeatIo();
    NEXTF;
}

#undef QZ_FETCH_FROM
#undef QZ_NEXT_IF
#undef QZ_RESUME
#undef NEXT
#undef NEXTF
#undef QZ_HEX16
#undef QZ_HEX256
#undef QZ_LD_ALU_BLOCK
#undef QZ_ED_FORMS
#undef QZ_ADDR
#undef QZ_ADDR_OP
#undef QZ_INDEX_FORMS
#undef QZ_X16
#undef QZ_INLINE
#pragma GCC diagnostic pop

} // namespace quillon
