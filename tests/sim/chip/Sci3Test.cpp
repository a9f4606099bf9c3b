// SCI3: byte times from SMR3/BRR3, TDRE/TEND, the receive flags and how they clear, and what
// the receiver makes of a sender at another rate or frame format.
#include <gtest/gtest.h>

#include "Rig.h"

namespace {

using h8::Sci3;
using h8test::kUs;
using h8test::Rig;

h8::LineFormat host(double bps, uint8_t data = 8, char parity = 'N', uint8_t stop = 1) {
    return {16e6 / bps, data, parity, stop};
}

struct SciRig : Rig {
    std::vector<std::pair<uint8_t, uint64_t>> sent;
    SciRig(uint8_t smr, uint8_t brr) {
        chip.sci().onTransmitted = [this](uint8_t b, uint64_t at) { sent.emplace_back(b, at); };
        w8(Sci3::kScr, 0x00);
        w8(Sci3::kSmr, smr);
        w8(Sci3::kBrr, brr);
        w8(Sci3::kScr, Sci3::kTe | Sci3::kRe);
    }
    // A byte whose stop bit ends `us` from now; the clock is moved past it.
    void arrive(uint8_t b, const h8::LineFormat& f, double us = 300) {
        chip.lineIn(b, f, clock.t + uint64_t(us * kUs));
        waitUs(us + 1);
        chip.advanceTo(clock.t);
    }
    uint8_t ssr() { return r8(Sci3::kSsr); }
};

struct ByteTime {
    const char* name;
    uint8_t smr, brr;
    double us; // one frame on the line
};

class ByteTimes : public ::testing::TestWithParam<ByteTime> {};

TEST_P(ByteTimes, StopBitEndsOneFrameAfterTdrIsWrittenAndSetsTend) {
    const auto& c = GetParam();
    SciRig r(c.smr, c.brr);
    r.w8(Sci3::kTdr, 0x5A);
    const uint64_t written = r.clock.t;
    EXPECT_EQ(r.chip.sci().ssr() & (Sci3::kTdre | Sci3::kTend), Sci3::kTdre) << "TDR moved on to TSR at once";
    r.clock.t = written + uint64_t(c.us * kUs) - 1;
    r.chip.advanceTo(r.clock.t);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_FALSE(r.chip.sci().ssr() & Sci3::kTend);
    r.wait(1);
    r.chip.advanceTo(r.clock.t);
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0].first, 0x5A);
    EXPECT_EQ(r.sent[0].second, written + uint64_t(c.us * kUs));
    EXPECT_TRUE(r.chip.sci().ssr() & Sci3::kTend);
}

INSTANTIATE_TEST_SUITE_P(Sci3, ByteTimes,
                         ::testing::Values(ByteTime{"Brr12_38462bps_8N1", 0x00, 12, 260},
                                           ByteTime{"Brr25_19231bps_8N1", 0x00, 25, 520},
                                           ByteTime{"Brr12_PhiBy4_8N1", 0x01, 12, 1040},
                                           ByteTime{"Brr12_8N2", 0x08, 12, 286},
                                           ByteTime{"Brr12_8E1", 0x20, 12, 286},
                                           ByteTime{"Brr12_7N1", 0x40, 12, 234}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Sci3, SecondByteWaitsInTdrAndFollowsTheFirstWithoutAGap) {
    SciRig r(0x00, 12);
    r.w8(Sci3::kTdr, 0x01);
    const uint64_t start = r.clock.t;
    r.w8(Sci3::kTdr, 0x02);
    EXPECT_FALSE(r.chip.sci().ssr() & Sci3::kTdre) << "TDR full while TSR sends";
    r.clock.t = start + 2 * 4160;
    r.chip.advanceTo(r.clock.t);
    ASSERT_EQ(r.sent.size(), 2u);
    EXPECT_EQ(r.sent[0].second, start + 4160);
    EXPECT_EQ(r.sent[1].second, start + 2 * 4160);
}

TEST(Sci3, NothingIsSentWhileTeIsClear) {
    SciRig r(0x00, 12);
    r.w8(Sci3::kScr, Sci3::kRe);
    r.w8(Sci3::kTdr, 0x44);
    r.waitUs(1000);
    r.chip.advanceTo(r.clock.t);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(r.chip.sci().ssr() & (Sci3::kTdre | Sci3::kTend), Sci3::kTdre | Sci3::kTend);
}

struct Reception {
    const char* name;
    h8::LineFormat sender;
    uint8_t smr, brr;
    bool taken; // received exactly, no error flag
};

class Receptions : public ::testing::TestWithParam<Reception> {};

TEST_P(Receptions, ByteIsTakenOnlyWhenRateAndFormatMatch) {
    const auto& c = GetParam();
    for (const uint8_t byte : {0x53, 0x00, 0xFF, 0xA5}) {
        SciRig r(c.smr, c.brr);
        r.arrive(byte, c.sender);
        const uint8_t ssr = r.ssr();
        if (c.taken) {
            EXPECT_EQ(ssr & (Sci3::kRdrf | Sci3::kFer | Sci3::kPer | Sci3::kOer), Sci3::kRdrf) << int(byte);
            EXPECT_EQ(r.r8(Sci3::kRdr), byte);
        } else {
            EXPECT_FALSE(ssr & Sci3::kRdrf) << int(byte);
            EXPECT_TRUE(ssr & (Sci3::kFer | Sci3::kPer)) << int(byte);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sci3, Receptions,
    ::testing::Values(Reception{"Host38400IntoBrr12", host(38400), 0x00, 12, true},
                      Reception{"Host19200IntoBrr25", host(19200), 0x00, 25, true},
                      Reception{"Host19200IntoBrr12", host(19200), 0x00, 12, false},
                      Reception{"Host38400IntoBrr25", host(38400), 0x00, 25, false},
                      Reception{"HostFourPercentFast", host(38400 * 1.04), 0x00, 12, true},
                      Reception{"HostFourPercentSlow", host(38400 * 0.96), 0x00, 12, true},
                      Reception{"HostSixPercentFast", host(38400 * 1.06), 0x00, 12, false},
                      Reception{"HostSixPercentSlow", host(38400 * 0.94), 0x00, 12, false},
                      Reception{"HostEvenParityInto8N1", host(38400, 8, 'E'), 0x00, 12, false},
                      Reception{"Host7BitsInto8N1", host(38400, 7), 0x00, 12, false},
                      Reception{"HostTwoStopBitsInto8N1", host(38400, 8, 'N', 2), 0x00, 12, true},
                      Reception{"HostEvenParityInto8E1", host(38400, 8, 'E'), 0x20, 12, true},
                      Reception{"HostOddParityInto8E1", host(38400, 8, 'O'), 0x20, 12, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Sci3, HostLeftAt19200AfterTheSwitchGetsWrongBytes) {
    // Any byte sent at half the rate the receiver expects breaks: its start bit alone fills
    // two of the receiver's cells.
    int wrong = 0;
    for (int b = 0; b < 256; ++b) {
        SciRig r(0x00, 12);
        r.arrive(uint8_t(b), host(19200));
        EXPECT_TRUE(r.ssr() & Sci3::kFer) << b;
        wrong += r.chip.sci().rdr() != b;
    }
    EXPECT_GT(wrong, 250);
}

enum class Flag { Rdrf, Fer, Oer };
struct FlagClear {
    const char* name;
    Flag flag;
    bool readFirst;
    uint8_t written; // value written to SSR3 (the flag's bit as given here)
    bool cleared;
};

class FlagClears : public ::testing::TestWithParam<FlagClear> {};

TEST_P(FlagClears, FlagClearsOnlyWhenZeroIsWrittenAfterReadingOne) {
    const auto& c = GetParam();
    SciRig r(0x00, 12);
    uint8_t bit = 0;
    switch (c.flag) {
    case Flag::Rdrf:
        r.arrive(0x41, host(38400));
        bit = Sci3::kRdrf;
        break;
    case Flag::Fer:
        r.arrive(0x41, host(19200));
        bit = Sci3::kFer;
        break;
    case Flag::Oer:
        r.arrive(0x41, host(38400));
        r.arrive(0x42, host(38400));
        bit = Sci3::kOer;
        break;
    }
    ASSERT_TRUE(r.chip.sci().ssr() & bit);
    if (c.readFirst) r.ssr();
    // The other flags are written back as they stand, so only `bit` can change.
    const uint8_t value = uint8_t((r.chip.sci().ssr() & ~bit) | (c.written ? bit : 0));
    r.w8(Sci3::kSsr, value);
    EXPECT_EQ(!(r.chip.sci().ssr() & bit), c.cleared);
}

INSTANTIATE_TEST_SUITE_P(Sci3, FlagClears,
                         ::testing::Values(FlagClear{"RdrfReadThenZero", Flag::Rdrf, true, 0, true},
                                           FlagClear{"RdrfZeroWithoutRead", Flag::Rdrf, false, 0, false},
                                           FlagClear{"RdrfReadThenOne", Flag::Rdrf, true, 1, false},
                                           FlagClear{"FerReadThenZero", Flag::Fer, true, 0, true},
                                           FlagClear{"FerZeroWithoutRead", Flag::Fer, false, 0, false},
                                           FlagClear{"OerReadThenZero", Flag::Oer, true, 0, true},
                                           FlagClear{"OerZeroWithoutRead", Flag::Oer, false, 0, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Sci3, OverrunKeepsTheUnreadByte) {
    SciRig r(0x00, 12);
    r.arrive(0x41, host(38400));
    r.arrive(0x42, host(38400));
    EXPECT_EQ(r.ssr() & (Sci3::kRdrf | Sci3::kOer), Sci3::kRdrf | Sci3::kOer);
    EXPECT_EQ(r.r8(Sci3::kRdr), 0x41);
}

TEST(Sci3, ReceiverTakesNothingWhileAnErrorFlagStands) {
    SciRig r(0x00, 12);
    r.arrive(0x41, host(19200));
    r.arrive(0x42, host(38400));
    uint8_t ssr = r.ssr();
    EXPECT_FALSE(ssr & Sci3::kRdrf);
    r.w8(Sci3::kSsr, uint8_t(ssr & ~Sci3::kFer));
    r.arrive(0x43, host(38400));
    ssr = r.ssr();
    EXPECT_EQ(ssr & (Sci3::kRdrf | Sci3::kFer), Sci3::kRdrf);
    EXPECT_EQ(r.r8(Sci3::kRdr), 0x43);
}

TEST(Sci3, ReadingRdrClearsRdrf) {
    SciRig r(0x00, 12);
    r.arrive(0x41, host(38400));
    EXPECT_TRUE(r.ssr() & Sci3::kRdrf);
    r.r8(Sci3::kRdr);
    EXPECT_FALSE(r.ssr() & Sci3::kRdrf);
}

TEST(Sci3, NothingIsReceivedWhileReIsClear) {
    SciRig r(0x00, 12);
    r.w8(Sci3::kScr, Sci3::kTe);
    r.arrive(0x41, host(38400));
    EXPECT_FALSE(r.ssr() & (Sci3::kRdrf | Sci3::kFer | Sci3::kOer));
    EXPECT_EQ(r.lines("rxlost").size(), 1u);
}

TEST(Sci3, ArmedLineErrorBreaksExactlyTheNthByte) {
    SciRig r(0x00, 12);
    r.chip.armLineError(2);
    const uint8_t bytes[] = {0x10, 0x20, 0x30};
    std::vector<bool> broken;
    for (const uint8_t b : bytes) {
        r.arrive(b, host(38400));
        const uint8_t ssr = r.ssr();
        broken.push_back(ssr & Sci3::kFer);
        r.r8(Sci3::kRdr);
        r.w8(Sci3::kSsr, uint8_t(ssr & ~(Sci3::kFer | Sci3::kRdrf)));
    }
    EXPECT_EQ(broken, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(r.lines("rx"), (std::vector<std::string>{"10", "20 ferr", "30"}));
}

} // namespace
