// Timers A, V and W as the hardware manual describes them: Timer A overflows every 256 clocks
// of the prescaler output TMA selects and sets IRRTA; Timer V's TCNTV meets TCORA and TCORB
// (CMFA, CMFB), clears on a match when CCLR says so, overflows into OVF; Timer W counts phi/n
// while CTS is set and sets IMFA on a match with GRA. Each flag is an interrupt request only
// with its enable, and clears when 0 is written after it was read as 1.
#include <gtest/gtest.h>

#include "Rig.h"

namespace {

using h8::Chip;
using h8::TimerA;
using h8::TimerV;
using h8::TimerW;
using h8test::Rig;

constexpr uint64_t bit(unsigned vector) { return uint64_t(1) << vector; }

// Runs the chip to its next scheduled event and returns its time.
uint64_t nextEvent(Rig& r) {
    const uint64_t t = r.chip.nextEventAt();
    EXPECT_NE(t, UINT64_MAX) << "nothing scheduled";
    if (t == UINT64_MAX) return t;
    r.clock.t = t;
    r.chip.advanceTo(t);
    return t;
}

struct IntervalCase {
    uint8_t tma;
    uint64_t divider; // phi / divider clocks TCA
};

class TimerAInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(TimerAInterval, OverflowsEvery256ClocksAndRequestsWithIenta) {
    const auto& c = GetParam();
    Rig r;
    r.w8(TimerA::kTma, c.tma);
    r.w8(Chip::kIenr1, Chip::kIenta);
    const uint64_t first = nextEvent(r);
    EXPECT_EQ(r.chip.interruptLines(), bit(Chip::kVectorTimerA));
    EXPECT_TRUE(r.r8(Chip::kIrr1) & Chip::kIrrta);
    EXPECT_EQ(r.r8(TimerA::kTca), 0) << "TCA wraps to H'00 at the overflow";
    r.w8(Chip::kIrr1, uint8_t(~Chip::kIrrta));
    EXPECT_EQ(r.chip.interruptLines(), 0u) << "writing 0 to IRRTA ends the request";
    const uint64_t second = nextEvent(r);
    EXPECT_EQ(second - first, 256 * c.divider);
}

INSTANTIATE_TEST_SUITE_P(Tma, TimerAInterval,
                         ::testing::Values(IntervalCase{0x00, 8192}, IntervalCase{0x01, 4096},
                                           IntervalCase{0x02, 2048}, IntervalCase{0x03, 512},
                                           IntervalCase{0x04, 256}, IntervalCase{0x05, 128},
                                           IntervalCase{0x06, 32}, IntervalCase{0x07, 8}),
                         [](const auto& i) { return "Tma" + std::to_string(i.param.tma); });

TEST(TimerA, CountsFromResetAtPhiBy8192AndSetsIrrtaEvenWithoutItsEnable) {
    Rig r;
    r.clock.t = 8192 * 200 + 5;
    EXPECT_EQ(r.r8(TimerA::kTca), 200) << "TCA counts from H'00 at reset, TMA selecting phi/8192";
    EXPECT_FALSE(r.r8(Chip::kIrr1) & Chip::kIrrta);
    r.clock.t = 8192 * 256;
    EXPECT_TRUE(r.r8(Chip::kIrr1) & Chip::kIrrta);
    EXPECT_EQ(r.chip.interruptLines(), 0u) << "IENTA is 0 after reset";
    EXPECT_EQ(r.chip.nextEventAt(), UINT64_MAX) << "a flag no one is told of needs no event";
}

struct CompareCase {
    const char* name;
    uint8_t tcrv0, tcrv1;
    uint64_t divider;
};

class TimerVCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(TimerVCompare, MatchWithTcoraSetsCmfaAndClearsTheCounterEveryTcoraPlusOneClocks) {
    const auto& c = GetParam();
    Rig r;
    r.w8(TimerV::kTcora, 99);
    r.w8(TimerV::kTcrv1, c.tcrv1);
    const uint64_t start = r.clock.t + 2;
    r.w8(TimerV::kTcrv0, uint8_t(c.tcrv0 | TimerV::kCmiea | 0x08)); // CCLR = 01: clear on match A
    const uint64_t first = nextEvent(r);
    // The clock is the prescaler's: the first count comes at its next edge after the start.
    EXPECT_GT(first, start + 99 * c.divider - c.divider);
    EXPECT_LE(first, start + 99 * c.divider + c.divider);
    EXPECT_EQ(r.chip.interruptLines(), bit(Chip::kVectorTimerV));
    EXPECT_EQ(r.r8(TimerV::kTcntv), 99);
    r.clock.t = first + c.divider;
    EXPECT_EQ(r.r8(TimerV::kTcntv), 0) << "cleared at the clock after the match";
    EXPECT_TRUE(r.r8(TimerV::kTcsrv) & TimerV::kCmfa);
    r.w8(TimerV::kTcsrv, uint8_t(~TimerV::kCmfa));
    EXPECT_EQ(r.chip.interruptLines(), 0u);
    const uint64_t second = nextEvent(r);
    EXPECT_EQ(second - first, 100 * c.divider);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, TimerVCompare,
    ::testing::Values(CompareCase{"PhiBy4", 0x01, 0x00, 4}, CompareCase{"PhiBy8", 0x01, 0x01, 8},
                      CompareCase{"PhiBy16", 0x02, 0x00, 16}, CompareCase{"PhiBy32", 0x02, 0x01, 32},
                      CompareCase{"PhiBy64", 0x03, 0x00, 64}, CompareCase{"PhiBy128", 0x03, 0x01, 128}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(TimerV, StoppedClockCountsNothing) {
    Rig r;
    r.w8(TimerV::kTcntv, 7);
    r.wait(100'000);
    EXPECT_EQ(r.r8(TimerV::kTcntv), 7) << "CKS2-0 = 000 after reset: no clock";
    EXPECT_EQ(r.r8(TimerV::kTcsrv) & 0xE0, 0);
}

TEST(TimerV, FreeRunningCounterMeetsBothRegistersAndOverflows) {
    Rig r;
    r.w8(TimerV::kTcora, 0x10);
    r.w8(TimerV::kTcorb, 0x20);
    r.w8(TimerV::kTcrv0, 0x01); // phi/4, no clear
    r.wait(4 * 0x18);
    EXPECT_EQ(r.r8(TimerV::kTcsrv) & 0xE0, TimerV::kCmfa) << "past TCORA, short of TCORB";
    r.wait(4 * 0x10);
    EXPECT_EQ(r.r8(TimerV::kTcsrv) & 0xE0, TimerV::kCmfa | TimerV::kCmfb);
    r.wait(4 * 0x100);
    EXPECT_EQ(r.r8(TimerV::kTcsrv) & 0xE0, TimerV::kCmfa | TimerV::kCmfb | TimerV::kOvf);
    EXPECT_EQ(r.chip.interruptLines(), 0u) << "no enable set";
}

TEST(TimerV, FlagClearsOnlyAfterItWasReadAsOne) {
    Rig r;
    r.w8(TimerV::kTcora, 3);
    r.w8(TimerV::kTcrv0, TimerV::kCmiea | 0x01);
    r.wait(4 * 10);
    r.chip.advanceTo(r.clock.t);
    r.w8(TimerV::kTcsrv, 0x00);
    EXPECT_EQ(r.chip.interruptLines(), bit(Chip::kVectorTimerV)) << "written 0 without a read: stays";
    EXPECT_TRUE(r.r8(TimerV::kTcsrv) & TimerV::kCmfa);
    r.w8(TimerV::kTcsrv, 0x00);
    EXPECT_EQ(r.chip.interruptLines(), 0u);
}

TEST(TimerW, CountsWhileCtsIsSetAndMatchesGraEveryGraPlusOneClocks) {
    Rig r;
    r.chip.write16(TimerW::kGra, 999);
    r.w8(TimerW::kTcrw, TimerW::kCclr | 0x30); // clear on match A, phi/8
    r.w8(TimerW::kTierw, 0x01);                // IMIEA
    r.wait(100'000);
    EXPECT_EQ(r.chip.read16(TimerW::kTcnt), 0) << "CTS = 0: stopped";
    r.w8(TimerW::kTmrw, TimerW::kCts);
    const uint64_t first = nextEvent(r);
    EXPECT_EQ(r.chip.interruptLines(), bit(Chip::kVectorTimerW));
    EXPECT_EQ(r.chip.read16(TimerW::kTcnt), 999);
    r.r8(TimerW::kTsrw);
    r.w8(TimerW::kTsrw, uint8_t(~TimerW::kImfa));
    EXPECT_EQ(r.chip.interruptLines(), 0u);
    EXPECT_EQ(nextEvent(r) - first, 1000 * 8);
}

} // namespace
