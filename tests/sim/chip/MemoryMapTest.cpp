// The memory map: flash, RAM, internal I/O and the reserved gaps between them.
#include <gtest/gtest.h>

#include "Rig.h"

namespace {

using h8test::Rig;

struct Access {
    const char* name;
    uint16_t addr;
    bool reserved;
};

class Accesses : public ::testing::TestWithParam<Access> {};

TEST_P(Accesses, ReservedAddressesAreTracedAndReadFF) {
    const auto& c = GetParam();
    Rig r;
    r.w8(c.addr, 0x12);
    const uint8_t v = r.r8(c.addr);
    const auto traced = r.lines("reserved");
    if (c.reserved) {
        EXPECT_EQ(v, 0xFF);
        EXPECT_EQ(traced, (std::vector<std::string>{h8::Trace::hex4(c.addr) + " w 12",
                                                    h8::Trace::hex4(c.addr) + " r"}));
    } else {
        EXPECT_TRUE(traced.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    MemoryMap, Accesses,
    ::testing::Values(Access{"FirstRamByte", 0xF780, false}, Access{"LastRamByte", 0xFF7F, false},
                      Access{"JustBelowRam", 0xF77F, true}, Access{"JustAboveFlash", 0x8000, true},
                      Access{"MiddleOfTheGap", 0xC000, true}, Access{"IoBlockAtF020", 0xF020, false},
                      Access{"JustAboveIoBlockAtF0FF", 0xF100, true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(MemoryMap, RamKeepsBytesAndWords) {
    Rig r;
    r.chip.write16(0xF800, 0x1234);
    r.chip.write8(0xF802, 0x56);
    EXPECT_EQ(r.chip.read16(0xF800), 0x1234);
    EXPECT_EQ(r.chip.read8(0xF801), 0x34);
    EXPECT_EQ(r.chip.read8(0xF802), 0x56);
}

TEST(MemoryMap, FlashReadsItsCells) {
    Rig r;
    r.chip.flash().mutableCells()[0x0010] = 0xAB;
    r.chip.flash().mutableCells()[0x0011] = 0xCD;
    EXPECT_EQ(r.chip.read16(0x0010), 0xABCD);
    EXPECT_EQ(r.chip.read8(0x0011), 0xCD);
}

TEST(MemoryMap, IdlePollNeedsTheSamePollWithNothingBetween) {
    Rig r;
    r.chip.write8(0xFFAA, 0x30);
    r.clock.pcValue = 0xF900;
    r.chip.read8(0xFFAC);
    EXPECT_FALSE(r.chip.idlePolling()) << "one read is no loop yet";
    r.chip.read8(0xFFAC);
    EXPECT_TRUE(r.chip.idlePolling());
    r.chip.write8(0xF800, 1);
    EXPECT_FALSE(r.chip.idlePolling()) << "a write is a side effect";
    r.chip.read8(0xFFAC);
    r.clock.pcValue = 0xF904;
    r.chip.read8(0xFFAC);
    EXPECT_FALSE(r.chip.idlePolling()) << "another instruction";
}

} // namespace
