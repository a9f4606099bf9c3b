// The core around the instructions: the order and timing of bus accesses, undefined
// instructions, SLEEP, the run loop, reset and interrupt entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/cpu/Cpu.h"
#include "sim/cpu/Disassembler.h"
#include "tests/sim/cpu/Assembler.h"
#include "tests/sim/cpu/TestBus.h"

namespace h8::test {
namespace {

constexpr uint16_t kOrigin = 0x1000;

struct Machine {
    TestBus bus;
    Cpu cpu{bus};
    std::vector<uint8_t> code;

    explicit Machine(const std::string& src = "", std::vector<uint8_t> bytes = {}) {
        bus.cpu = &cpu;
        code = src.empty() ? std::move(bytes) : assemble(src, kOrigin);
        std::copy(code.begin(), code.end(), bus.mem.begin() + kOrigin);
        cpu.setEr(7, 0xFF80);
        cpu.reset(kOrigin);
    }
    uint16_t codeWord(uint16_t addr) const {
        return uint16_t(code[addr - kOrigin] << 8 | code[addr - kOrigin + 1]);
    }
    Access fetch(uint16_t addr, uint64_t state) const { return {addr, 16, false, codeWord(addr), state}; }
};

// Each access is stamped with the state count including that access.
TEST(BusTiming, AccessesComeInOrderWithTheirStates) {
    struct Case {
        const char* src;
        std::vector<std::pair<unsigned, uint32_t>> regs;
        std::vector<Access> data; // accesses after the instruction fetches
        unsigned fetches;
        uint64_t total;
    };
    const std::vector<Case> cases = {
        {"mov.w r0,@-er1", {{0, 0x1234}, {1, 0xF802}}, {{0xF800, 16, true, 0x1234, 6}}, 1, 6},
        {"mov.l @er1+,er0", {{1, 0xF800}}, {{0xF800, 16, false, 0, 6}, {0xF802, 16, false, 0, 8}}, 2, 10},
        {"jsr @0x1100:24", {}, {{0xFF7E, 16, true, 0x1004, 8}}, 2, 8},
        {"trapa #2",
         {},
         {{0xFF7E, 16, true, 0x1002, 4}, {0xFF7C, 16, true, 0x8080, 6}, {0x0014, 16, false, 0, 8}},
         1,
         14},
        {"bset #1,@er1", {{1, 0xF800}}, {{0xF800, 8, false, 0, 6}, {0xF800, 8, true, 2, 8}}, 2, 8},
        {"mov.b r0l,@0xffe0:8", {{0, 0x5A}}, {{0xFFE0, 8, true, 0x5A, 4}}, 1, 4},
        {"eepmov.b",
         {{4, 2}, {5, 0xF800}, {6, 0xF900}},
         {{0xF800, 8, false, 0, 10},
          {0xF900, 8, true, 0, 12},
          {0xF801, 8, false, 0, 14},
          {0xF901, 8, true, 0, 16}},
         2,
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Machine m(c.src);
        for (auto [n, v] : c.regs) m.cpu.setEr(n, v);
        ASSERT_EQ(m.cpu.step(), StepResult::Ok) << m.cpu.message();
        std::vector<Access> want;
        for (unsigned i = 0; i < c.fetches; ++i)
            want.push_back(m.fetch(uint16_t(kOrigin + 2 * i), 2 * (i + 1)));
        want.insert(want.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(m.bus.log, want);
        EXPECT_EQ(m.cpu.states(), c.total);
    }
}

TEST(BusTiming, WaitStatesOfTheBusAreAdded) {
    Machine m("mov.w @er1,r0");
    m.cpu.setEr(1, 0xF800);
    m.bus.extraWaits = 1;
    ASSERT_EQ(m.cpu.step(), StepResult::Ok);
    EXPECT_EQ(m.bus.log, (std::vector<Access>{m.fetch(kOrigin, 3), {0xF800, 16, false, 0, 6}}));
    EXPECT_EQ(m.cpu.states(), 6u);
}

TEST(BusTiming, RtsIsReportedToTheChip) {
    Machine m("rts");
    m.bus.mem[0xFF7E] = 0x12;
    m.bus.mem[0xFF7F] = 0x00;
    m.cpu.setEr(7, 0xFF7E);
    ASSERT_EQ(m.cpu.step(), StepResult::Ok);
    EXPECT_EQ(m.bus.rtsAt, std::vector<uint16_t>{kOrigin});
    EXPECT_EQ(m.cpu.pc(), 0x1200);
    EXPECT_EQ(m.cpu.states(), 8u);
}

// Undefined words halt the core where they stand, with their address and first word.
TEST(Undefined, HaltsWithAddressAndWord) {
    const std::vector<std::vector<uint8_t>> words = {
        {0x00, 0x01},             // NOP with a non-zero second byte
        {0x01, 0x10, 0x6D, 0x70}, // LDM (H8S)
        {0x02, 0x10},             // STC EXR (H8S)
        {0x10, 0x40},             // SHLL #2 (H8S)
        {0x0A, 0x18},             // ADD.L with ERd bit 3 set
        {0x17, 0x20},             // no NOT/EXT/NEG form
        {0x54, 0x00},             // RTS with a wrong second byte
        {0x57, 0x40},             // TRAPA vector out of range
        {0x58, 0x01, 0x00, 0x00}, // Bcc d:16 with a non-zero low nibble
        {0x79, 0x70, 0x00, 0x00}, // no word immediate operation 7
        {0x7B, 0x5C, 0x00, 0x00}, // EEPMOV with a wrong second word
        {0x7C, 0x00, 0x60, 0x00}, // BSET in the read-only bit group
        {0x7D, 0x00, 0x73, 0x00}, // BTST in the writing bit group
        {0x01, 0x00, 0x68, 0x00}, // MOV.L with a byte-mode opcode
        {0x01, 0x40, 0x69, 0x01}, // LDC @ERs with a register in the data field
        {0x01, 0xC0, 0x51, 0x00}, // MULXS prefix with DIVXS
        {0x6A, 0x40, 0xF8, 0x00}, // MOVFPE: no E-clock peripherals on this chip
        {0x6A, 0xC0, 0xF8, 0x00}, // MOVTPE
        // 79 is no mode word after the MOV.L and LDC prefixes, though 78 is.
        {0x01, 0x00, 0x79, 0x00, 0x6B, 0x20, 0x00, 0x00, 0x12, 0x34},
        {0x01, 0x40, 0x79, 0x00, 0x6B, 0x20, 0x00, 0x00, 0x12, 0x34},
        {0x01, 0x40, 0x78, 0x80, 0x6B, 0x20, 0x00, 0x00, 0x12, 0x34}, // LDC with bit 7 in the 78 word
    };
    for (const auto& bytes : words) {
        Machine m("", bytes);
        uint16_t word = uint16_t(bytes[0] << 8 | bytes[1]);
        SCOPED_TRACE(std::to_string(word));
        m.cpu.setPc(kOrigin);
        EXPECT_EQ(m.cpu.step(), StepResult::Illegal);
        ASSERT_TRUE(m.cpu.illegal().has_value());
        EXPECT_EQ(*m.cpu.illegal(), (Illegal{kOrigin, word}));
        EXPECT_EQ(m.cpu.pc(), kOrigin);
        char text[16];
        std::snprintf(text, sizeof text, "H'%04X", word);
        EXPECT_NE(m.cpu.message().find(text), std::string::npos) << m.cpu.message();
        EXPECT_NE(m.cpu.message().find("H'1000"), std::string::npos) << m.cpu.message();
        // It stays halted, in step() and in run(), until reset.
        uint64_t states = m.cpu.states();
        EXPECT_EQ(m.cpu.step(), StepResult::Illegal);
        EXPECT_EQ(m.cpu.run(states + 100), StepResult::Illegal);
        EXPECT_EQ(m.cpu.states(), states);
        // The decoder knows MOVFPE/MOVTPE (the tools accept them); everything else is undefined.
        bool movfpe = bytes[0] == 0x6A;
        EXPECT_EQ(decode(bytes.data(), bytes.size()).length, movfpe ? 4u : 0u);
        m.cpu.reset(kOrigin);
        EXPECT_FALSE(m.cpu.illegal().has_value());
        EXPECT_TRUE(m.cpu.message().empty());
    }
}

// The core halts as soon as the opcode words fetched so far fit no instruction: it fetches
// no word after them and makes no data access (an undefined bit instruction on an I/O
// register does not read it).
TEST(Undefined, HaltsOnTheOpcodeWordsAloneWithoutADataAccess) {
    struct Case {
        std::vector<uint8_t> bytes;
        unsigned fetches; // words fetched before the halt
    };
    const std::vector<Case> cases = {
        {{0x79, 0x70, 0x12, 0x34}, 1},                         // no word immediate operation 7
        {{0x78, 0x01, 0x6A, 0x20, 0x00, 0x00, 0xF8, 0x00}, 1}, // low nibble of the 78 word set
        {{0x7B, 0x00, 0x59, 0x8F}, 1},                         // EEPMOV with a wrong second byte
        {{0x01, 0x00, 0x79, 0x00, 0x6B, 0x20}, 2},             // 79 after the MOV.L prefix
        {{0x01, 0xC0, 0x51, 0x00}, 2},                         // MULXS prefix with DIVXS
        {{0x01, 0x00, 0x78, 0x10, 0x6A, 0x20}, 3},             // MOV.L @(d:24) with a byte-size word
        {{0x7D, 0x10, 0x70, 0x80}, 2},                         // BSET #0,@ER1 with the invert bit set
        {{0x7C, 0x10, 0x73, 0x80}, 2},                         // BTST #0,@ER1 with the invert bit set
        {{0x7F, 0xE0, 0x72, 0x80}, 2},                         // BCLR #0,@H'FFE0 with the invert bit set
    };
    for (const Case& c : cases) {
        Machine m("", c.bytes);
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        m.cpu.setEr(1, 0xF800);
        EXPECT_EQ(m.cpu.step(), StepResult::Illegal);
        std::vector<Access> want;
        for (unsigned i = 0; i < c.fetches; ++i)
            want.push_back(m.fetch(uint16_t(kOrigin + 2 * i), 2 * (i + 1)));
        EXPECT_EQ(m.bus.log, want);
        EXPECT_EQ(m.cpu.states(), 2u * c.fetches);
        EXPECT_EQ(m.cpu.pc(), kOrigin);
    }
}

TEST(Sleep, StopsUntilTheChipWakesTheCore) {
    Machine m("sleep\n nop");
    EXPECT_EQ(m.cpu.step(), StepResult::Sleep);
    EXPECT_EQ(m.bus.sleepAt, std::vector<uint16_t>{kOrigin});
    EXPECT_TRUE(m.cpu.sleeping());
    EXPECT_EQ(m.cpu.pc(), kOrigin + 2);
    EXPECT_EQ(m.cpu.states(), 2u);
    EXPECT_EQ(m.cpu.step(), StepResult::Sleep);
    EXPECT_EQ(m.cpu.run(100), StepResult::Sleep);
    EXPECT_EQ(m.cpu.states(), 2u);
    m.cpu.wake();
    EXPECT_EQ(m.cpu.step(), StepResult::Ok);
    EXPECT_EQ(m.cpu.pc(), kOrigin + 4);
}

TEST(Run, StopsAtTheStateLimitAndResumes) {
    Machine m("1: dec.w #1,r0\n bne 1b\n sleep");
    m.cpu.setEr(0, 1000);
    // The loop body is 6 states; the limit may fall inside an iteration.
    EXPECT_EQ(m.cpu.run(601), StepResult::Limit);
    EXPECT_GE(m.cpu.states(), 601u);
    EXPECT_LT(m.cpu.states(), 605u);
    EXPECT_EQ(m.cpu.run(1'000'000), StepResult::Sleep);
    EXPECT_EQ(m.cpu.states(), 1000u * 6 + 2);
    EXPECT_EQ(m.cpu.r16(0), 0);
}

TEST(Run, StateCountCanBeSetAndAdvancedByTheChip) {
    Machine m("nop");
    m.cpu.setStates(1000);
    m.cpu.addStates(5);
    ASSERT_EQ(m.cpu.step(), StepResult::Ok);
    EXPECT_EQ(m.cpu.states(), 1007u);
    EXPECT_EQ(m.bus.log.front().state, 1007u);
}

TEST(Reset, TakesTheStartFromTheResetVectorAndMasksInterrupts) {
    Machine m("nop");
    m.bus.mem[0] = 0xF7;
    m.bus.mem[1] = 0x80;
    m.cpu.setCcr(0);
    m.cpu.resetFromVector();
    EXPECT_EQ(m.cpu.pc(), 0xF780);
    EXPECT_EQ(m.cpu.ccr() & kCcrI, kCcrI);
}

TEST(Interrupt, EntersThroughItsVectorWhenUnmasked) {
    Machine m("nop\n andc #0x7f,ccr\n nop\n sleep\n nop");
    m.bus.mem[40] = 0x20; // vector 20 at H'0028
    m.bus.mem[41] = 0x00;
    m.cpu.requestInterrupt(20);
    EXPECT_EQ(m.cpu.step(), StepResult::Ok); // masked by I after reset: NOP runs
    EXPECT_EQ(m.cpu.pc(), kOrigin + 2);
    EXPECT_EQ(m.cpu.step(), StepResult::Ok); // ANDC clears I
    uint64_t before = m.cpu.states();
    EXPECT_EQ(m.cpu.step(), StepResult::Ok); // entry instead of the next NOP
    EXPECT_EQ(m.cpu.pc(), 0x2000);
    EXPECT_EQ(m.cpu.ccr() & kCcrI, kCcrI);
    EXPECT_EQ(m.cpu.er(7), 0xFF7Cu);
    EXPECT_EQ(m.bus.mem[0xFF7E], 0x10);
    EXPECT_EQ(m.bus.mem[0xFF7F], 0x04);
    EXPECT_EQ(m.bus.mem[0xFF7C], 0x00); // the CCR before entry
    EXPECT_GT(m.cpu.states(), before);
    // Taken once: the request is cleared on entry.
    m.bus.mem[0x2000] = 0x00;
    m.bus.mem[0x2001] = 0x00;
    EXPECT_EQ(m.cpu.step(), StepResult::Ok);
    EXPECT_EQ(m.cpu.pc(), 0x2002);
}

TEST(Interrupt, NonMaskableRequestWakesFromSleep) {
    Machine m("sleep\n nop");
    m.bus.mem[14] = 0x30; // vector 7
    m.bus.mem[15] = 0x00;
    EXPECT_EQ(m.cpu.step(), StepResult::Sleep);
    m.cpu.requestInterrupt(7, true);
    EXPECT_EQ(m.cpu.step(), StepResult::Ok);
    EXPECT_FALSE(m.cpu.sleeping());
    EXPECT_EQ(m.cpu.pc(), 0x3000);
    EXPECT_EQ(m.bus.mem[0xFF7E] << 8 | m.bus.mem[0xFF7F], kOrigin + 2);
}

TEST(Divide, ByZeroSetsZAndKeepsTheDividend) {
    for (const char* src : {"divxu.b r0h,r1", "divxs.b r0h,r1", "divxu.w r0,er1", "divxs.w r0,er1"}) {
        SCOPED_TRACE(src);
        Machine m(src);
        m.cpu.setEr(0, 0);
        m.cpu.setEr(1, 0x12345678);
        ASSERT_EQ(m.cpu.step(), StepResult::Ok);
        EXPECT_EQ(m.cpu.er(1), 0x12345678u);
        EXPECT_EQ(m.cpu.ccr() & kCcrZ, kCcrZ);
    }
}

// The fast path for plain memory still sends writes to unmapped pages through the bus.
TEST(Mapping, UnmappedPagesStillGoThroughTheBus) {
    Machine m("mov.w r0,@0xf800:16\n mov.w r0,@0xf900:16\n mov.b @0xf980:16,r1l");
    std::vector<uint8_t> ram(0x100, 0);
    m.cpu.mapRead(kOrigin, 0x1000, m.bus.mem.data() + kOrigin);
    m.cpu.mapRead(0xF800, 0x100, ram.data());
    m.cpu.mapWrite(0xF800, 0x100, ram.data());
    m.cpu.unmap(0xF880, 0x80);
    m.bus.mem[0xF980] = 0x77;
    m.cpu.setEr(0, 0xABCD);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(m.cpu.step(), StepResult::Ok);
    EXPECT_EQ(ram[0], 0xAB);
    EXPECT_EQ(ram[1], 0xCD);
    EXPECT_EQ(m.bus.mem[0xF800], 0x00);
    EXPECT_EQ(m.bus.log, (std::vector<Access>{{0xF900, 16, true, 0xABCD, 12}, {0xF980, 8, false, 0x77, 18}}));
    EXPECT_EQ(m.cpu.r8(9), 0x77);
}

} // namespace
} // namespace h8::test
