// Instruction tests: each row is an assembled snippet with the registers, CCR and memory
// before it, and the registers, CCR, memory and states expected after it has run to its end.
// Expected values come from the H8/300H programming manual's operation and condition-code
// descriptions and its execution-state counts for on-chip memory.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/cpu/Cpu.h"
#include "tests/sim/cpu/Assembler.h"
#include "tests/sim/cpu/TestBus.h"

namespace h8::test {
namespace {

constexpr uint8_t I = kCcrI, H = kCcrH, N = kCcrN, Z = kCcrZ, V = kCcrV, C = kCcrC;
constexpr uint16_t kOrigin = 0x1000;

struct Reg {
    unsigned n;
    uint32_t v;
};
struct Mem {
    uint16_t addr;
    std::vector<uint8_t> bytes;
};

struct Row {
    const char* src;
    std::vector<Reg> regs; // ER0-ER7 before; others hold 0xCAFE000n, ER7 0xFF80
    uint8_t ccr = 0;
    std::vector<Mem> mem;  // memory before; the rest is 0x00
    std::vector<Reg> want; // registers that change
    uint8_t wantCcr = 0;
    std::vector<Mem> wantMem; // memory that changes
    uint64_t states = 0;
    uint8_t ccrMask = 0xFF; // CCR bits the manual defines for this row
};

uint32_t initialReg(unsigned n) { return n == 7 ? 0xFF80u : 0xCAFE0000u | n; }

// Runs a table row; `mapped` selects the core's fast path for plain memory instead of the bus.
void runRow(const Row& row, bool mapped) {
    SCOPED_TRACE(row.src);
    std::vector<uint8_t> code = assemble(row.src, kOrigin);
    ASSERT_FALSE(code.empty());
    TestBus bus;
    Cpu cpu(bus);
    bus.cpu = &cpu;
    std::copy(code.begin(), code.end(), bus.mem.begin() + kOrigin);
    for (const Mem& m : row.mem)
        for (size_t i = 0; i < m.bytes.size(); ++i) bus.mem[uint16_t(m.addr + i)] = m.bytes[i];
    std::array<uint8_t, 65536> wantMem = bus.mem;
    for (const Mem& m : row.wantMem)
        for (size_t i = 0; i < m.bytes.size(); ++i) wantMem[uint16_t(m.addr + i)] = m.bytes[i];
    std::array<uint32_t, 8> wantRegs{};
    for (unsigned n = 0; n < 8; ++n) cpu.setEr(n, initialReg(n));
    for (const Reg& r : row.regs) cpu.setEr(r.n, r.v);
    for (unsigned n = 0; n < 8; ++n) wantRegs[n] = cpu.er(n);
    for (const Reg& r : row.want) wantRegs[r.n] = r.v;
    if (mapped) {
        cpu.mapRead(0, 0x10000, bus.mem.data());
        cpu.mapWrite(0, 0x10000, bus.mem.data());
    }
    cpu.reset(kOrigin);
    cpu.setCcr(row.ccr);

    const uint16_t end = uint16_t(kOrigin + code.size());
    for (int i = 0; i < 1000 && cpu.pc() != end; ++i) ASSERT_EQ(cpu.step(), StepResult::Ok) << cpu.message();
    ASSERT_EQ(cpu.pc(), end);
    for (unsigned n = 0; n < 8; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "ER%u", n);
        EXPECT_EQ(cpu.er(n), wantRegs[n])
            << name << std::hex << " got 0x" << cpu.er(n) << " want 0x" << wantRegs[n];
    }
    EXPECT_EQ(cpu.ccr() & row.ccrMask, row.wantCcr & row.ccrMask)
        << std::hex << "CCR got 0x" << int(cpu.ccr()) << " want 0x" << int(row.wantCcr);
    for (size_t a = 0; a < wantMem.size(); ++a)
        EXPECT_EQ(bus.mem[a], wantMem[a]) << std::hex << "memory at 0x" << a;
    EXPECT_EQ(cpu.states(), row.states);
}

class Table : public ::testing::TestWithParam<bool> {
protected:
    void run(const std::vector<Row>& rows) {
        for (const Row& row : rows) runRow(row, GetParam());
    }
};

TEST_P(Table, AddSubCompareFlagsAtEachSize) {
    run({
        {"add.b r0l,r1l", {{0, 0x0F}, {1, 0x01}}, 0, {}, {{1, 0x10}}, H, {}, 2},
        {"add.b r0l,r1l", {{0, 0x80}, {1, 0x80}}, 0, {}, {{1, 0x00}}, V | Z | C, {}, 2},
        {"add.b #0x01,r1h", {{1, 0x7F00}}, C, {}, {{1, 0x8000}}, H | N | V, {}, 2},
        {"add.w r0,r1", {{0, 0x0800}, {1, 0x0800}}, 0, {}, {{1, 0x1000}}, H, {}, 2},
        {"add.w #0x8000,r1", {{1, 0x8000}}, 0, {}, {{1, 0}}, V | Z | C, {}, 4},
        {"add.w e0,r1", {{0, 0x00010000}, {1, 0xFFFF}}, 0, {}, {{1, 0}}, H | Z | C, {}, 2},
        {"add.l er0,er1", {{0, 0x08000000}, {1, 0x08000000}}, 0, {}, {{1, 0x10000000}}, H, {}, 2},
        {"add.l #0x80000000,er2", {{2, 0x80000000}}, 0, {}, {{2, 0}}, V | Z | C, {}, 6},
        {"add.l #1,er2", {{2, 0x7FFFFFFF}}, 0, {}, {{2, 0x80000000}}, H | N | V, {}, 6},
        {"sub.b r0l,r1l", {{0, 0x01}, {1, 0x10}}, 0, {}, {{1, 0x0F}}, H, {}, 2},
        {"sub.b r0l,r1l", {{0, 0x01}, {1, 0x00}}, 0, {}, {{1, 0xFF}}, H | N | C, {}, 2},
        {"sub.b r0l,r1l", {{0, 0x01}, {1, 0x80}}, 0, {}, {{1, 0x7F}}, H | V, {}, 2},
        {"sub.w #1,r3", {{3, 0x1000}}, 0, {}, {{3, 0x0FFF}}, H, {}, 4},
        {"sub.w r0,r3", {{0, 0x8000}, {3, 0x8000}}, N | C, {}, {{3, 0}}, Z, {}, 2},
        {"sub.l er0,er1", {{0, 1}, {1, 0x10000000}}, 0, {}, {{1, 0x0FFFFFFF}}, H, {}, 2},
        {"sub.l #1,er1", {{1, 0}}, 0, {}, {{1, 0xFFFFFFFF}}, H | N | C, {}, 6},
        {"sub.l #1,er1", {{1, 0x80000000}}, 0, {}, {{1, 0x7FFFFFFF}}, H | V, {}, 6},
        {"cmp.b #0x42,r0l", {{0, 0x42}}, N | C, {}, {}, Z, {}, 2},
        {"cmp.b r1h,r0l", {{0, 0x00}, {1, 0x0100}}, 0, {}, {}, H | N | C, {}, 2},
        {"cmp.w r0,r1", {{0, 0x0001}, {1, 0x8000}}, 0, {}, {}, H | V, {}, 2},
        {"cmp.w #0x1000,e1", {{1, 0x10000000}}, 0, {}, {}, Z, {}, 4},
        {"cmp.l #0x12345678,er0", {{0, 0x12345677}}, 0, {}, {}, H | N | C, {}, 6},
        {"cmp.l er1,er0", {{0, 0x80000000}, {1, 1}}, 0, {}, {}, H | V, {}, 2},
        {"neg.b r0l", {{0, 0x80}}, 0, {}, {}, N | V | C, {}, 2},
        {"neg.b r0l", {{0, 0x01}}, 0, {}, {{0, 0xFF}}, H | N | C, {}, 2},
        {"neg.w r0", {{0, 0x0010}}, 0, {}, {{0, 0xFFF0}}, H | N | C, {}, 2},
        {"neg.l er0", {{0, 0}}, C, {}, {}, Z, {}, 2},
        {"neg.l er0", {{0, 0x80000000}}, 0, {}, {}, N | V | C, {}, 2},
    });
}

TEST_P(Table, ExtendedArithmeticKeepsZeroAcrossAChain) {
    run({
        // ADDX/SUBX only clear Z, so a multi-byte result is zero only if every byte was.
        {"addx r0l,r1l", {{0, 0}, {1, 0}}, Z | C, {}, {{1, 0x01}}, 0, {}, 2},
        {"addx #0xFF,r1l", {{1, 0}}, Z | C, {}, {{1, 0}}, H | Z | C, {}, 2},
        {"addx #0,r1l", {{1, 0xFF}}, C, {}, {{1, 0}}, H | C, {}, 2},
        {"addx #0x7F,r1l", {{1, 0}}, C, {}, {{1, 0x80}}, H | N | V, {}, 2},
        {"subx r0l,r1l", {{0, 0}, {1, 1}}, Z | C, {}, {{1, 0}}, Z, {}, 2},
        {"subx #1,r1l", {{1, 1}}, C, {}, {{1, 0xFF}}, H | N | C, {}, 2},
        {"sub.w r0,r2\n subx r1l,r3l", {{0, 1}, {1, 0}, {2, 1}, {3, 0}}, 0, {}, {{2, 0}, {3, 0}}, Z, {}, 4},
    });
}

TEST_P(Table, IncrementDecrementAndAddressArithmetic) {
    run({
        // INC and DEC leave H and C alone.
        {"inc.b r0l", {{0, 0x7F}}, H | C, {}, {{0, 0x80}}, H | N | V | C, {}, 2},
        {"dec.b r0l", {{0, 0x80}}, 0, {}, {{0, 0x7F}}, V, {}, 2},
        {"dec.b r0h", {{0, 0x0100}}, 0, {}, {{0, 0}}, Z, {}, 2},
        {"inc.w #2,r0", {{0, 0xFFFE}}, 0, {}, {{0, 0}}, Z, {}, 2},
        {"inc.w #2,r0", {{0, 0x7FFF}}, 0, {}, {{0, 0x8001}}, N | V, {}, 2},
        {"dec.w #2,e0", {{0, 0x00010000}}, 0, {}, {{0, 0xFFFF0000}}, N, {}, 2},
        {"dec.w #1,r0", {{0, 0x8000}}, C, {}, {{0, 0x7FFF}}, V | C, {}, 2},
        {"inc.l #1,er0", {{0, 0x7FFFFFFF}}, 0, {}, {{0, 0x80000000}}, N | V, {}, 2},
        {"dec.l #2,er0", {{0, 1}}, 0, {}, {{0, 0xFFFFFFFF}}, N, {}, 2},
        {"dec.l #1,er0", {{0, 1}}, 0, {}, {{0, 0}}, Z, {}, 2},
        // ADDS and SUBS change no flag.
        {"adds #4,er0", {{0, 0xFFFFFFFE}}, N | Z, {}, {{0, 2}}, N | Z, {}, 2},
        {"adds #1,er1", {{1, 0xFFFF}}, 0, {}, {{1, 0x10000}}, 0, {}, 2},
        {"adds #2,er7", {}, 0, {}, {{7, 0xFF82}}, 0, {}, 2},
        {"subs #2,er0", {{0, 1}}, 0, {}, {{0, 0xFFFFFFFF}}, 0, {}, 2},
        {"subs #4,er1", {{1, 4}}, C, {}, {{1, 0}}, C, {}, 2},
        {"subs #1,er1", {{1, 0x10000}}, 0, {}, {{1, 0xFFFF}}, 0, {}, 2},
    });
}

TEST_P(Table, DecimalAdjust) {
    const uint8_t defined = uint8_t(~(H | V)); // H and V are undetermined after DAA/DAS
    run({
        {"add.b r1l,r0l\n daa r0l", {{0, 0x19}, {1, 0x28}}, 0, {}, {{0, 0x47}}, 0, {}, 4, defined},
        {"add.b r1l,r0l\n daa r0l", {{0, 0x99}, {1, 0x01}}, 0, {}, {{0, 0x00}}, Z | C, {}, 4, defined},
        {"add.b r1l,r0l\n daa r0l", {{0, 0x45}, {1, 0x45}}, 0, {}, {{0, 0x90}}, N, {}, 4, defined},
        {"add.b r1l,r0l\n daa r0l", {{0, 0x90}, {1, 0x90}}, 0, {}, {{0, 0x80}}, N | C, {}, 4, defined},
        {"sub.b r1l,r0l\n das r0l", {{0, 0x47}, {1, 0x19}}, 0, {}, {{0, 0x28}}, 0, {}, 4, defined},
        {"sub.b r1l,r0l\n das r0l", {{0, 0x10}, {1, 0x20}}, 0, {}, {{0, 0x90}}, N | C, {}, 4, defined},
        {"sub.b r1l,r0l\n das r0l", {{0, 0x00}, {1, 0x01}}, 0, {}, {{0, 0x99}}, N | C, {}, 4, defined},
    });
}

TEST_P(Table, MultiplyAndDivide) {
    run({
        // MULXU changes no flag; MULXS sets N and Z from the product.
        {"mulxu.b r0h,r1",
         {{0, 0xFF00}, {1, 0x12FF}},
         N | Z | V | C,
         {},
         {{1, 0xFE01}},
         N | Z | V | C,
         {},
         14},
        {"mulxu.w r0,er1", {{0, 0xFFFF}, {1, 0xABCDFFFF}}, 0, {}, {{1, 0xFFFE0001}}, 0, {}, 22},
        {"mulxs.b r0h,r1", {{0, 0xFF00}, {1, 0x0080}}, N | Z | V | C, {}, {{1, 0x0080}}, V | C, {}, 16},
        {"mulxs.b r0h,r1", {{0, 0x8000}, {1, 0x007F}}, 0, {}, {{1, 0xC080}}, N, {}, 16},
        {"mulxs.w r0,er1", {{0, 0}, {1, 0x1234}}, 0, {}, {{0, 0}, {1, 0}}, Z, {}, 24},
        {"mulxs.w r0,er1", {{0, 0xFFFF}, {1, 0x7FFF0002}}, 0, {}, {{1, 0xFFFFFFFE}}, N, {}, 24},
        // DIVXU: N is the divisor's sign bit, Z says it is zero; quotient low, remainder high.
        {"divxu.b r0h,r1", {{0, 0x1000}, {1, 0x0123}}, 0, {}, {{1, 0x0312}}, 0, {}, 14},
        {"divxu.b r0h,r1", {{0, 0x8000}, {1, 0x0100}}, C, {}, {{1, 0x0002}}, N | C, {}, 14},
        {"divxu.w r0,er1", {{0, 3}, {1, 0x00010000}}, 0, {}, {{1, 0x00015555}}, 0, {}, 22},
        {"divxu.w e0,er1", {{0, 0xFFFF0000}, {1, 0xFFFEFFFF}}, 0, {}, {{1, 0xFFFEFFFF}}, N, {}, 22},
        // DIVXS: the remainder has the dividend's sign; N is the quotient's sign.
        {"divxs.b r0h,r1", {{0, 0x0200}, {1, 0xFFF9}}, 0, {}, {{1, 0xFFFD}}, N, {}, 16},
        {"divxs.b r0h,r1", {{0, 0xFE00}, {1, 0x0007}}, 0, {}, {{1, 0x01FD}}, N, {}, 16},
        {"divxs.b r0h,r1", {{0, 0xFE00}, {1, 0xFFF8}}, 0, {}, {{1, 0x0004}}, 0, {}, 16},
        {"divxs.w r0,er1", {{0, 7}, {1, 0xFFFFFF9C}}, 0, {}, {{1, 0xFFFEFFF2}}, N, {}, 24},
        {"divxs.w r0,er1", {{0, 0xFFFF}, {1, 0x00000005}}, 0, {}, {{1, 0x0000FFFB}}, N, {}, 24},
    });
}

TEST_P(Table, ExtendAndLogic) {
    run({
        {"extu.w r0", {{0, 0xFF80}}, N | V | C, {}, {{0, 0x0080}}, C, {}, 2},
        {"exts.w r0", {{0, 0x0080}}, 0, {}, {{0, 0xFF80}}, N, {}, 2},
        {"exts.w r0", {{0, 0x1200}}, 0, {}, {{0, 0x0000}}, Z, {}, 2},
        {"extu.l er0", {{0, 0xFFFF8000}}, N, {}, {{0, 0x8000}}, 0, {}, 2},
        {"exts.l er0", {{0, 0x00008000}}, 0, {}, {{0, 0xFFFF8000}}, N, {}, 2},
        {"exts.w e1", {{1, 0x007F0000}}, 0, {}, {{1, 0x007F0000}}, 0, {}, 2},
        // Logic: N and Z from the result, V cleared, H and C kept.
        {"and.b #0x0F,r0l", {{0, 0xF0}}, H | V | C, {}, {{0, 0}}, H | Z | C, {}, 2},
        {"and.b r1h,r0l", {{0, 0xFF}, {1, 0x8100}}, 0, {}, {{0, 0x81}}, N, {}, 2},
        {"or.b #0x80,r0h", {{0, 0}}, 0, {}, {{0, 0x8000}}, N, {}, 2},
        {"or.w #0x8000,r0", {{0, 0x0001}}, 0, {}, {{0, 0x8001}}, N, {}, 4},
        {"xor.b r0l,r0l", {{0, 0x5A}}, V, {}, {{0, 0}}, Z, {}, 2},
        {"xor.w r0,e1", {{0, 0xFFFF}, {1, 0x00FF1234}}, 0, {}, {{1, 0xFF001234}}, N, {}, 2},
        {"and.w r0,r1", {{0, 0x0F0F}, {1, 0xF0F0}}, 0, {}, {{1, 0}}, Z, {}, 2},
        {"xor.l er0,er1", {{0, 0xFFFFFFFF}, {1, 0x0F0F0F0F}}, 0, {}, {{1, 0xF0F0F0F0}}, N, {}, 4},
        {"or.l er0,er1", {{0, 0x00000001}, {1, 0x10000000}}, 0, {}, {{1, 0x10000001}}, 0, {}, 4},
        {"and.l er0,er1", {{0, 0x0000FFFF}, {1, 0xFFFF0000}}, 0, {}, {{1, 0}}, Z, {}, 4},
        {"and.l #0xFFFF0000,er0", {{0, 0x1234FFFF}}, 0, {}, {{0, 0x12340000}}, 0, {}, 6},
        {"or.l #0x80000000,er0", {{0, 0}}, 0, {}, {{0, 0x80000000}}, N, {}, 6},
        {"xor.l #0xFFFFFFFF,er0", {{0, 0xFFFFFFFF}}, 0, {}, {{0, 0}}, Z, {}, 6},
        {"xor.w #0x00FF,r0", {{0, 0x00FF}}, 0, {}, {{0, 0}}, Z, {}, 4},
        {"and.w #0x8000,e0", {{0, 0xFFFF0000}}, 0, {}, {{0, 0x80000000}}, N, {}, 4},
        {"not.b r0h", {{0, 0x0F00}}, 0, {}, {{0, 0xF000}}, N, {}, 2},
        {"not.w r0", {{0, 0xFFFF}}, 0, {}, {{0, 0}}, Z, {}, 2},
        {"not.l er0", {{0, 0}}, 0, {}, {{0, 0xFFFFFFFF}}, N, {}, 2},
    });
}

TEST_P(Table, ShiftsAndRotates) {
    run({
        {"shal.b r0l", {{0, 0x40}}, 0, {}, {{0, 0x80}}, N | V, {}, 2},
        {"shal.b r0l", {{0, 0xC0}}, 0, {}, {{0, 0x80}}, N | C, {}, 2},
        {"shal.w r0", {{0, 0x8000}}, 0, {}, {{0, 0}}, Z | V | C, {}, 2},
        {"shal.l er0", {{0, 0x40000000}}, 0, {}, {{0, 0x80000000}}, N | V, {}, 2},
        {"shll.b r0l", {{0, 0x80}}, 0, {}, {{0, 0}}, Z | C, {}, 2},
        {"shll.w r0", {{0, 0x8001}}, 0, {}, {{0, 0x0002}}, C, {}, 2},
        {"shll.l er0", {{0, 0x40000000}}, 0, {}, {{0, 0x80000000}}, N, {}, 2},
        {"shar.b r0l", {{0, 0x81}}, 0, {}, {{0, 0xC0}}, N | C, {}, 2},
        {"shar.w r0", {{0, 0x0001}}, 0, {}, {{0, 0}}, Z | C, {}, 2},
        {"shar.l er0", {{0, 0x80000000}}, 0, {}, {{0, 0xC0000000}}, N, {}, 2},
        {"shlr.b r0h", {{0, 0x8100}}, 0, {}, {{0, 0x4000}}, C, {}, 2},
        {"shlr.w e0", {{0, 0x00020000}}, 0, {}, {{0, 0x00010000}}, 0, {}, 2},
        {"shlr.l er0", {{0, 0x80000001}}, 0, {}, {{0, 0x40000000}}, C, {}, 2},
        {"rotl.b r0l", {{0, 0x81}}, 0, {}, {{0, 0x03}}, C, {}, 2},
        {"rotl.w r0", {{0, 0x4000}}, C, {}, {{0, 0x8000}}, N, {}, 2},
        {"rotl.l er0", {{0, 0x80000000}}, 0, {}, {{0, 1}}, C, {}, 2},
        {"rotr.b r0l", {{0, 0x02}}, C, {}, {{0, 0x01}}, 0, {}, 2},
        {"rotr.w r0", {{0, 0x0001}}, 0, {}, {{0, 0x8000}}, N | C, {}, 2},
        {"rotr.l er0", {{0, 0x00000001}}, 0, {}, {{0, 0x80000000}}, N | C, {}, 2},
        {"rotxl.b r0l", {{0, 0x00}}, C, {}, {{0, 0x01}}, 0, {}, 2},
        {"rotxl.w r0", {{0, 0x8000}}, 0, {}, {{0, 0}}, Z | C, {}, 2},
        {"rotxl.l er0", {{0, 0x80000000}}, C, {}, {{0, 1}}, C, {}, 2},
        {"rotxr.b r0l", {{0, 0x01}}, 0, {}, {{0, 0}}, Z | C, {}, 2},
        {"rotxr.w r0", {{0, 0x0000}}, C, {}, {{0, 0x8000}}, N, {}, 2},
        {"rotxr.l er0", {{0, 2}}, C, {}, {{0, 0x80000001}}, N, {}, 2},
    });
}

TEST_P(Table, MovRegistersAndImmediates) {
    run({
        {"mov.b #0x80,r0l", {{0, 0x12345678}}, V | C, {}, {{0, 0x12345680}}, N | C, {}, 2},
        {"mov.b #0,r0h", {{0, 0x12345678}}, 0, {}, {{0, 0x12340078}}, Z, {}, 2},
        {"mov.w #0,e0", {{0, 0x12345678}}, 0, {}, {{0, 0x00005678}}, Z, {}, 4},
        {"mov.l #0x80000000,er0", {}, 0, {}, {{0, 0x80000000}}, N, {}, 6},
        {"mov.b r0h,r1l", {{0, 0x8000}, {1, 0x11111111}}, 0, {}, {{1, 0x11111180}}, N, {}, 2},
        {"mov.w e1,r2", {{1, 0x7FFF0000}, {2, 0xAAAA5555}}, 0, {}, {{2, 0xAAAA7FFF}}, 0, {}, 2},
        {"mov.l er1,er2", {{1, 0}}, N, {}, {{2, 0}}, Z, {}, 2},
    });
}

TEST_P(Table, MovMemoryEveryModeAndSize) {
    run({
        {"mov.b @er1,r0l", {{0, 0}, {1, 0xF800}}, 0, {{0xF800, {0x80}}}, {{0, 0x80}}, N, {}, 4},
        {"mov.w @er1,r0", {{0, 0}, {1, 0xF800}}, 0, {{0xF800, {0x12, 0x34}}}, {{0, 0x1234}}, 0, {}, 4},
        {"mov.l @er1,er0",
         {{1, 0xF800}},
         0,
         {{0xF800, {0x89, 0xAB, 0xCD, 0xEF}}},
         {{0, 0x89ABCDEF}},
         N,
         {},
         8},
        {"mov.b r0l,@er1", {{0, 0}, {1, 0xF800}}, 0, {{0xF800, {0xFF}}}, {}, Z, {{0xF800, {0}}}, 4},
        {"mov.w r0,@er1", {{0, 0xBEEF}, {1, 0xF800}}, 0, {}, {}, N, {{0xF800, {0xBE, 0xEF}}}, 4},
        {"mov.l er0,@er1", {{0, 0x01020304}, {1, 0xF800}}, 0, {}, {}, 0, {{0xF800, {1, 2, 3, 4}}}, 8},
        // Post-increment and pre-decrement step by the operand size.
        {"mov.b @er1+,r0l", {{0, 0}, {1, 0xF800}}, 0, {{0xF800, {7}}}, {{0, 7}, {1, 0xF801}}, 0, {}, 6},
        {"mov.w @er1+,r0", {{0, 0}, {1, 0xF800}}, 0, {{0xF800, {0, 7}}}, {{0, 7}, {1, 0xF802}}, 0, {}, 6},
        {"mov.l @er1+,er0", {{1, 0xF800}}, 0, {{0xF800, {0, 0, 0, 7}}}, {{0, 7}, {1, 0xF804}}, 0, {}, 10},
        {"mov.b r0l,@-er1", {{0, 0x99}, {1, 0xF801}}, 0, {}, {{1, 0xF800}}, N, {{0xF800, {0x99}}}, 6},
        {"mov.w r0,@-er1", {{0, 0x1234}, {1, 0xF802}}, 0, {}, {{1, 0xF800}}, 0, {{0xF800, {0x12, 0x34}}}, 6},
        {"mov.l er0,@-er1",
         {{0, 0x01020304}, {1, 0xF804}},
         0,
         {},
         {{1, 0xF800}},
         0,
         {{0xF800, {1, 2, 3, 4}}},
         10},
        // Displacements are signed; only the lower 16 bits of the sum address memory.
        {"mov.b @(2:16,er1),r0l", {{0, 0}, {1, 0xF7FE}}, 0, {{0xF800, {5}}}, {{0, 5}}, 0, {}, 6},
        {"mov.w @(-2:16,er1),r0", {{0, 0}, {1, 0xF802}}, 0, {{0xF800, {0, 5}}}, {{0, 5}}, 0, {}, 6},
        {"mov.l er0,@(0x10:16,er1)",
         {{0, 0xA1B2C3D4}, {1, 0xF7F0}},
         0,
         {},
         {},
         N,
         {{0xF800, {0xA1, 0xB2, 0xC3, 0xD4}}},
         10},
        {"mov.b @(0x100:24,er1),r0l", {{0, 0}, {1, 0xF700}}, 0, {{0xF800, {5}}}, {{0, 5}}, 0, {}, 10},
        {"mov.w r0,@(0x10:24,er1)", {{0, 0x0102}, {1, 0xF7F0}}, 0, {}, {}, 0, {{0xF800, {1, 2}}}, 10},
        {"mov.l @(4:24,er1),er0", {{1, 0xF7FC}}, 0, {{0xF800, {0, 0, 0, 0}}}, {{0, 0}}, Z, {}, 14},
        {"mov.b @0xffe0:8,r0l", {{0, 0}}, 0, {{0xFFE0, {0x42}}}, {{0, 0x42}}, 0, {}, 4},
        {"mov.b r0l,@0xffe0:8", {{0, 0x42}}, 0, {}, {}, 0, {{0xFFE0, {0x42}}}, 4},
        {"mov.b @0xf800:16,r0l", {{0, 0}}, 0, {{0xF800, {0x42}}}, {{0, 0x42}}, 0, {}, 6},
        {"mov.w r0,@0xf800:16", {{0, 0x4243}}, 0, {}, {}, 0, {{0xF800, {0x42, 0x43}}}, 6},
        {"mov.l @0xf800:16,er0", {}, 0, {{0xF800, {1, 2, 3, 4}}}, {{0, 0x01020304}}, 0, {}, 10},
        {"mov.b @0xf800:24,r0l", {{0, 0}}, 0, {{0xF800, {0x42}}}, {{0, 0x42}}, 0, {}, 8},
        {"mov.w r0,@0xf800:24", {{0, 0x4243}}, 0, {}, {}, 0, {{0xF800, {0x42, 0x43}}}, 8},
        {"mov.l er0,@0xf800:24", {{0, 0x01020304}}, 0, {}, {}, 0, {{0xF800, {1, 2, 3, 4}}}, 12},
        // Normal mode: the upper 16 bits of an address register are ignored; a word access
        // at an odd address uses the even address below it.
        {"mov.b @er1,r0l", {{0, 0}, {1, 0x1234F800}}, 0, {{0xF800, {9}}}, {{0, 9}}, 0, {}, 4},
        {"mov.w @er1,r0", {{0, 0}, {1, 0xF801}}, 0, {{0xF800, {0x12, 0x34}}}, {{0, 0x1234}}, 0, {}, 4},
        {"mov.w @(0x0802:16,er1),r0", {{0, 0}, {1, 0xF000}}, 0, {{0xF802, {0, 1}}}, {{0, 1}}, 0, {}, 6},
    });
}

TEST_P(Table, StackAndControlRegister) {
    run({
        {"push.w r0", {{0, 0x1234}}, 0, {}, {{7, 0xFF7E}}, 0, {{0xFF7E, {0x12, 0x34}}}, 6},
        {"pop.w r1",
         {{1, 0}, {7, 0xFF7E}},
         0,
         {{0xFF7E, {0x80, 0x01}}},
         {{1, 0x8001}, {7, 0xFF80}},
         N,
         {},
         6},
        {"push.l er0", {{0, 0x01020304}}, 0, {}, {{7, 0xFF7C}}, 0, {{0xFF7C, {1, 2, 3, 4}}}, 10},
        {"pop.l er1", {{7, 0xFF7C}}, 0, {{0xFF7C, {0, 0, 0, 0}}}, {{1, 0}, {7, 0xFF80}}, Z, {}, 10},
        {"ldc #0x8f,ccr", {}, 0, {}, {}, 0x8F, {}, 2},
        {"ldc r0l,ccr", {{0, 0x45}}, 0, {}, {}, 0x45, {}, 2},
        {"stc ccr,r0h", {{0, 0}}, 0x8A, {}, {{0, 0x8A00}}, 0x8A, {}, 2},
        {"andc #0xf0,ccr", {}, 0xFF, {}, {}, 0xF0, {}, 2},
        {"orc #0x01,ccr", {}, 0x80, {}, {}, 0x81, {}, 2},
        {"xorc #0xff,ccr", {}, 0x0F, {}, {}, 0xF0, {}, 2},
        // The memory forms move a word; the CCR is its upper (even-address) byte.
        {"ldc @er1,ccr", {{1, 0xF800}}, 0, {{0xF800, {0x0F, 0x00}}}, {}, 0x0F, {}, 6},
        {"ldc @er1+,ccr", {{1, 0xF800}}, 0, {{0xF800, {0x05, 0x00}}}, {{1, 0xF802}}, 0x05, {}, 8},
        {"ldc @(2:16,er1),ccr", {{1, 0xF7FE}}, 0, {{0xF800, {0x81, 0x00}}}, {}, 0x81, {}, 8},
        {"ldc @(2:24,er1),ccr", {{1, 0xF7FE}}, 0, {{0xF800, {0x81, 0x00}}}, {}, 0x81, {}, 12},
        {"ldc @0xf800:16,ccr", {}, 0, {{0xF800, {0x04, 0x00}}}, {}, 0x04, {}, 8},
        {"ldc @0xf800:24,ccr", {}, 0, {{0xF800, {0x04, 0x00}}}, {}, 0x04, {}, 10},
        {"stc ccr,@-er7", {}, 0x85, {}, {{7, 0xFF7E}}, 0x85, {{0xFF7E, {0x85, 0x85}}}, 8},
        {"stc ccr,@0xf800:16", {}, 0x03, {}, {}, 0x03, {{0xF800, {0x03, 0x03}}}, 8},
    });
}

TEST_P(Table, BitInstructions) {
    run({
        {"bset #7,r0l", {{0, 0}}, Z, {}, {{0, 0x80}}, Z, {}, 2},
        {"bclr r1l,r0h", {{0, 0xFF00}, {1, 0xFB}}, 0, {}, {{0, 0xF700}}, 0, {}, 2}, // bit 3 of 0xFB
        {"bnot #0,r0l", {{0, 0x01}}, 0, {}, {{0, 0x00}}, 0, {}, 2},
        {"bnot r1h,r0l", {{0, 0x00}, {1, 0x0200}}, 0, {}, {{0, 0x04}}, 0, {}, 2},
        {"btst #1,r0l", {{0, 0x02}}, Z | C, {}, {}, C, {}, 2},
        {"btst #1,r0l", {{0, 0xFD}}, 0, {}, {}, Z, {}, 2},
        {"btst r1l,r0l", {{0, 0x80}, {1, 0x07}}, Z, {}, {}, 0, {}, 2},
        {"bld #7,r0l", {{0, 0x80}}, 0, {}, {}, C, {}, 2},
        {"bild #7,r0l", {{0, 0x80}}, C, {}, {}, 0, {}, 2},
        {"bst #0,r0l", {{0, 0x00}}, C, {}, {{0, 0x01}}, C, {}, 2},
        {"bist #0,r0l", {{0, 0x01}}, C, {}, {{0, 0x00}}, C, {}, 2},
        {"band #0,r0l", {{0, 0x00}}, C, {}, {}, 0, {}, 2},
        {"biand #0,r0l", {{0, 0x00}}, C, {}, {}, C, {}, 2},
        {"bor #1,r0l", {{0, 0x02}}, 0, {}, {}, C, {}, 2},
        {"bior #1,r0l", {{0, 0x02}}, 0, {}, {}, 0, {}, 2},
        {"bxor #2,r0l", {{0, 0x04}}, C, {}, {}, 0, {}, 2},
        {"bixor #2,r0l", {{0, 0x04}}, C, {}, {}, C, {}, 2},
        // On memory: read-only forms take 6 states, read-modify-write forms 8.
        {"bset #3,@er1", {{1, 0xF800}}, 0, {}, {}, 0, {{0xF800, {0x08}}}, 8},
        {"bclr r0l,@er1", {{0, 7}, {1, 0xF800}}, 0, {{0xF800, {0xFF}}}, {}, 0, {{0xF800, {0x7F}}}, 8},
        {"bnot #1,@er1", {{1, 0xF800}}, 0, {{0xF800, {0x03}}}, {}, 0, {{0xF800, {0x01}}}, 8},
        {"btst #3,@er1", {{1, 0xF800}}, 0, {{0xF800, {0xF7}}}, {}, Z, {}, 6},
        {"btst r0l,@er1", {{0, 0}, {1, 0xF800}}, Z, {{0xF800, {0x01}}}, {}, 0, {}, 6},
        {"bld #4,@er1", {{1, 0xF800}}, 0, {{0xF800, {0x10}}}, {}, C, {}, 6},
        {"bst #2,@er1", {{1, 0xF800}}, C, {}, {}, C, {{0xF800, {0x04}}}, 8},
        {"bset #0,@0xffe0:8", {}, 0, {}, {}, 0, {{0xFFE0, {0x01}}}, 8},
        {"bclr r0l,@0xffe0:8", {{0, 6}}, 0, {{0xFFE0, {0xFF}}}, {}, 0, {{0xFFE0, {0xBF}}}, 8},
        {"bist #1,@0xffe0:8", {}, 0, {}, {}, 0, {{0xFFE0, {0x02}}}, 8},
        {"bld #0,@0xffe0:8", {}, C, {{0xFFE0, {0xFE}}}, {}, 0, {}, 6},
        {"bior #7,@0xffe0:8", {}, 0, {}, {}, C, {}, 6},
        {"bxor #7,@0xffe0:8", {}, C, {{0xFFE0, {0x80}}}, {}, 0, {}, 6},
        {"biand #5,@er1", {{1, 0xF800}}, C, {{0xF800, {0x20}}}, {}, 0, {}, 6},
    });
}

TEST_P(Table, BranchesCallsAndReturns) {
    run({
        // The write-control program's delay loop: 6 states per iteration.
        {"1: dec.w #1,r0\n bne 1b", {{0, 3}}, 0, {}, {{0, 0}}, Z, {}, 18},
        {"1: dec.w #1,r0\n bne 1b:16", {{0, 2}}, 0, {}, {{0, 0}}, Z, {}, 16},
        {"bra 1f\n mov.b #1,r0l\n1:", {{0, 0}}, 0, {}, {}, 0, {}, 4},
        {"bra 1f:16\n mov.b #1,r0l\n1:", {{0, 0}}, 0, {}, {}, 0, {}, 6},
        {"brn 1f\n mov.b #1,r0l\n1:", {{0, 0}}, 0, {}, {{0, 1}}, 0, {}, 6},
        // Calls push a 2-byte return address.
        {"bsr 1f\n bra 2f\n1: rts\n2:", {}, 0, {}, {}, 0, {{0xFF7E, {0x10, 0x02}}}, 6 + 4 + 8},
        {"bsr 1f:16\n bra 2f\n1: rts\n2:", {}, 0, {}, {}, 0, {{0xFF7E, {0x10, 0x04}}}, 8 + 4 + 8},
        {"jsr @1f:24\n bra 2f\n1: rts\n2:", {}, 0, {}, {}, 0, {{0xFF7E, {0x10, 0x04}}}, 8 + 4 + 8},
        {"mov.w #1f,r0\n jsr @er0\n bra 2f\n1: rts\n2:",
         {},
         0,
         {},
         {{0, 0xCAFE1008}},
         0,
         {{0xFF7E, {0x10, 0x06}}},
         4 + 6 + 4 + 8},
        {"jsr @@0x20\n bra 2f\n rts\n2:",
         {},
         0,
         {{0x0020, {0x10, 0x04}}},
         {},
         0,
         {{0xFF7E, {0x10, 0x02}}},
         8 + 4 + 8},
        {"jmp @@0x20\n nop\n", {}, 0, {{0x0020, {0x10, 0x04}}}, {}, 0, {}, 8},
        {"jmp @1f:24\n nop\n1:", {}, 0, {}, {}, 0, {}, 6},
        {"mov.w #1f,r0\n jmp @er0\n nop\n1:", {}, 0, {}, {{0, 0xCAFE1008}}, 0, {}, 4 + 4},
        // RTE takes the CCR word first, then the PC; TRAPA pushes them and sets I.
        {"rte\n nop\n", {{7, 0xFF7C}}, 0, {{0xFF7C, {0x85, 0x85, 0x10, 0x04}}}, {{7, 0xFF80}}, 0x85, {}, 10},
        {"trapa #1\n nop\n",
         {},
         0x0A,
         {{0x0012, {0x10, 0x04}}},
         {{7, 0xFF7C}},
         I | 0x0A,
         {{0xFF7C, {0x0A, 0x0A, 0x10, 0x02}}},
         14},
    });
}

TEST_P(Table, BlockMove) {
    run({
        {"eepmov.b",
         {{4, 3}, {5, 0xF800}, {6, 0xF900}},
         0,
         {{0xF800, {1, 2, 3, 4}}},
         {{4, 0}, {5, 0xF803}, {6, 0xF903}},
         0,
         {{0xF900, {1, 2, 3}}},
         8 + 4 * 3},
        {"eepmov.b", {{4, 0x0100}, {5, 0xF800}, {6, 0xF900}}, 0, {{0xF800, {1}}}, {}, 0, {}, 8},
        {"eepmov.w",
         {{4, 0x0002}, {5, 0xF800}, {6, 0xF900}},
         0,
         {{0xF800, {9, 8, 7}}},
         {{4, 0}, {5, 0xF802}, {6, 0xF902}},
         0,
         {{0xF900, {9, 8}}},
         8 + 4 * 2},
    });
}

INSTANTIATE_TEST_SUITE_P(Cpu, Table, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Mapped" : "Bus"; });

// Every condition of Bcc against the flags that decide it, taken and not taken.
TEST(Branch, ConditionsFollowTheFlags) {
    struct Case {
        const char* op;
        uint8_t ccr;
        bool taken;
    };
    const Case cases[] = {
        {"bra", 0, true},     {"brn", 0xFF, false}, {"bhi", 0, true},  {"bhi", C, false},
        {"bhi", Z, false},    {"bls", Z, true},     {"bls", C, true},  {"bls", 0, false},
        {"bcc", 0, true},     {"bcc", C, false},    {"bcs", C, true},  {"bcs", 0, false},
        {"bne", 0, true},     {"bne", Z, false},    {"beq", Z, true},  {"beq", 0, false},
        {"bvc", 0, true},     {"bvc", V, false},    {"bvs", V, true},  {"bvs", 0, false},
        {"bpl", 0, true},     {"bpl", N, false},    {"bmi", N, true},  {"bmi", 0, false},
        {"bge", N | V, true}, {"bge", N, false},    {"blt", V, true},  {"blt", 0, false},
        {"bgt", 0, true},     {"bgt", Z, false},    {"bgt", N, false}, {"bgt", N | V, true},
        {"ble", Z, true},     {"ble", V, true},     {"ble", 0, false}, {"ble", N | V, false},
    };
    for (const Case& c : cases) {
        for (const char* size : {"", ":16"}) {
            std::string src = std::string(c.op) + " 1f" + size + "\n nop\n nop\n1:";
            SCOPED_TRACE(src + " ccr " + std::to_string(c.ccr));
            std::vector<uint8_t> code = assemble(src, kOrigin);
            TestBus bus;
            Cpu cpu(bus);
            std::copy(code.begin(), code.end(), bus.mem.begin() + kOrigin);
            cpu.reset(kOrigin);
            cpu.setCcr(c.ccr);
            ASSERT_EQ(cpu.step(), StepResult::Ok);
            unsigned len = *size ? 4 : 2;
            EXPECT_EQ(cpu.pc(), c.taken ? kOrigin + code.size() : kOrigin + len);
            EXPECT_EQ(cpu.states(), *size ? 6u : 4u);
            EXPECT_EQ(cpu.ccr(), c.ccr);
        }
    }
}

} // namespace
} // namespace h8::test
