// The watchdog: TCSRWD's write-inhibit protocol, TCWD's write enable, the count rate from
// TMWD, and the overflow that resets the chip.
#include <gtest/gtest.h>

#include "Rig.h"

namespace {

using h8::Watchdog;
using h8test::Rig;

struct Protocol {
    const char* name;
    std::vector<uint8_t> writes; // to TCSRWD, in order
    bool running;
    uint8_t reads;
};

class Protocols : public ::testing::TestWithParam<Protocol> {};

TEST_P(Protocols, BitsChangeOnlyWithTheirInhibitBitWrittenZero) {
    const auto& c = GetParam();
    Rig r;
    for (const uint8_t w : c.writes) r.w8(Watchdog::kTcsrwd, w);
    EXPECT_EQ(r.chip.watchdog().running(), c.running);
    EXPECT_EQ(r.r8(Watchdog::kTcsrwd), c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Watchdog, Protocols,
    ::testing::Values(Protocol{"AfterReset", {}, false, 0xAA}, Protocol{"TcweOnly", {0x6A}, false, 0xEA},
                      Protocol{"StartAsThePulseGuardDoes", {0x6A, 0x9A, 0xA6}, true, 0xFE},
                      Protocol{"WdonWithoutTcsrwe", {0xA6}, false, 0xAA},
                      Protocol{"WdonWithB2wiSet", {0x9A, 0xAE}, false, 0xBA},
                      Protocol{"TcsrweAndWdonInOneWrite", {0x96}, false, 0xBA},
                      Protocol{"StopAgain", {0x9A, 0xA6, 0x9A, 0xA2}, false, 0xBA},
                      Protocol{"StopNeedsTcsrwe", {0x9A, 0xA6, 0x8A, 0xA2}, true, 0xAE}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Watchdog, TcwdTakesAWriteOnlyWithTcwe) {
    Rig r;
    r.w8(Watchdog::kTcwd, 0xF3);
    EXPECT_EQ(r.r8(Watchdog::kTcwd), 0x00);
    r.w8(Watchdog::kTcsrwd, 0x6A);
    r.w8(Watchdog::kTcwd, 0xF3);
    EXPECT_EQ(r.r8(Watchdog::kTcwd), 0xF3);
}

struct Overflow {
    const char* name;
    std::optional<uint8_t> tmwd;
    uint8_t start;
    double us; // from the write of TCWD (on a prescaler edge) to the overflow
};

class Overflows : public ::testing::TestWithParam<Overflow> {};

TEST_P(Overflows, CounterOverflowsAfterItsRemainingCounts) {
    const auto& c = GetParam();
    Rig r;
    if (c.tmwd) r.w8(Watchdog::kTmwd, *c.tmwd);
    const uint64_t divider = r.chip.watchdog().clockDivider();
    r.w8(Watchdog::kTcsrwd, 0x6A);
    r.clock.t = 4 * divider - 2; // the write lands on a prescaler edge
    r.w8(Watchdog::kTcwd, c.start);
    const uint64_t written = r.clock.t;
    r.w8(Watchdog::kTcsrwd, 0x9A);
    r.w8(Watchdog::kTcsrwd, 0xA6);
    const uint64_t due = written + uint64_t(c.us * 16);
    const unsigned counted = std::min(5u, 0xFFu - c.start);
    r.clock.t = written + counted * divider;
    EXPECT_EQ(r.chip.read8(Watchdog::kTcwd), uint8_t(c.start + counted));
    r.chip.advanceTo(due - 1);
    EXPECT_FALSE(r.chip.overflowPending());
    r.chip.advanceTo(due);
    ASSERT_TRUE(r.chip.overflowPending());
    EXPECT_EQ(r.chip.takeOverflow(), due);
}

INSTANTIATE_TEST_SUITE_P(Watchdog, Overflows,
                         ::testing::Values(Overflow{"PulseGuardAtPhiBy8192", std::nullopt, 0xF3, 6656},
                                           Overflow{"PulseGuardAtPhiBy64", 0x08, 0xF3, 52},
                                           Overflow{"FullCountAtPhiBy1024", 0x0C, 0x00, 256 * 64},
                                           Overflow{"OneCountAtPhiBy8192", 0x0F, 0xFF, 512}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Watchdog, StoppedCounterHoldsItsValueAndNeverOverflows) {
    Rig r;
    r.w8(Watchdog::kTcsrwd, 0x6A);
    r.w8(Watchdog::kTcwd, 0xF3);
    r.w8(Watchdog::kTcsrwd, 0x9A);
    r.w8(Watchdog::kTcsrwd, 0xA6);
    r.waitUs(3 * 512 + 1);
    r.w8(Watchdog::kTcsrwd, 0xA2);
    const uint8_t held = r.r8(Watchdog::kTcwd);
    EXPECT_GE(held, 0xF5);
    r.waitUs(100'000);
    r.chip.advanceTo(r.clock.t);
    EXPECT_FALSE(r.chip.overflowPending());
    EXPECT_EQ(r.r8(Watchdog::kTcwd), held);
}

TEST(Watchdog, RegisterWritesAreTraced) {
    Rig r;
    r.w8(Watchdog::kTcsrwd, 0x6A);
    r.w8(Watchdog::kTcwd, 0xF3);
    EXPECT_EQ(r.lines("reg"), (std::vector<std::string>{"TCSRWD AA EA", "TCWD 00 F3"}));
}

} // namespace
