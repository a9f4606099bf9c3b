// The flash: latch, pulse and verify, the cell model with its faults, and each check of the
// programming procedure, shown to fire on a deliberately wrong sequence and to stay silent
// on the right one. The sequences drive the chip's registers directly, with the waits taken
// on the rig's clock.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "Rig.h"

namespace {

using h8::FlashController;
using h8::Watchdog;
using h8test::Rig;

constexpr uint16_t kFlmcr1 = FlashController::kFlmcr1;
constexpr uint8_t SWE = FlashController::kSwe, PSU = FlashController::kPsu, P = FlashController::kP,
                  PV = FlashController::kPv;
using Block = std::array<uint8_t, 128>;

// How one programming pass is run; the defaults are the manual's procedure.
struct Params {
    double sweWait = 1.125, psuWait = 50.25, pulse = 30, pClearWait = 5.25, psuClearWait = 5.25;
    double pvWait = 4.125, dummyWait = 2.25, pvClearWait = 2.25, additionalPulse = 10;
    double groupGap = 0; // wait after the verify reads of each group
    bool watchdog = true;
    unsigned offset = 0, writes = 128;
    int skipWrite = -1, noDummyGroup = -1;
    uint8_t dummyValue = 0xFF;
    bool rtsAfterTransfer = false, rtsAfterDummy = false, pulseAgain = false;
};

struct Flash : Rig {
    Params p;
    Flash() { w8(FlashController::kFenr, 0x80); }
    void bits(uint8_t v) { w8(kFlmcr1, v); }

    void latch(uint16_t unit, const Block& data) {
        for (unsigned i = 0, n = 0; n < p.writes; ++i) {
            if (int(i) == p.skipWrite) continue;
            w8(uint16_t(unit + p.offset + i), data[i % 128]);
            ++n;
        }
        if (p.rtsAfterTransfer) chip.onRts(0xF800);
    }
    void pulse(double us) {
        if (p.watchdog) {
            w8(Watchdog::kTcsrwd, 0x6A);
            w8(Watchdog::kTcwd, 0xF3);
            w8(Watchdog::kTcsrwd, 0x9A);
            w8(Watchdog::kTcsrwd, 0xA6);
        }
        bits(SWE | PSU);
        waitUs(p.psuWait);
        bits(SWE | PSU | P);
        waitUs(us);
        bits(SWE | PSU);
        waitUs(p.pClearWait);
        bits(SWE);
        waitUs(p.psuClearWait);
        if (p.watchdog) {
            w8(Watchdog::kTcsrwd, 0x9A);
            w8(Watchdog::kTcsrwd, 0xA2);
        }
    }
    Block verify(uint16_t unit) {
        Block v{};
        bits(SWE | PV);
        waitUs(p.pvWait);
        for (unsigned k = 0; k < 32; ++k) {
            const uint16_t a = uint16_t(unit + 4 * k);
            if (int(k) != p.noDummyGroup) w8(a, p.dummyValue);
            waitUs(p.dummyWait);
            if (p.rtsAfterDummy && k == 0) chip.onRts(0xF800);
            const uint16_t hi = r16(a), lo = r16(uint16_t(a + 2));
            v[4 * k] = uint8_t(hi >> 8), v[4 * k + 1] = uint8_t(hi), v[4 * k + 2] = uint8_t(lo >> 8),
                  v[4 * k + 3] = uint8_t(lo);
            waitUs(p.groupGap);
        }
        bits(SWE);
        waitUs(p.pvClearWait);
        return v;
    }
    // One pass of the procedure with its additional programming; returns the verify data.
    Block programOnePass(uint16_t unit, const Block& data) {
        bits(SWE);
        waitUs(p.sweWait);
        latch(unit, data);
        pulse(p.pulse);
        const Block v = verify(unit);
        Block additional;
        for (unsigned i = 0; i < 128; ++i) additional[i] = data[i] | v[i];
        latch(unit, additional);
        pulse(p.additionalPulse);
        if (p.pulseAgain) {
            latch(unit, data);
            pulse(30);
        }
        bits(0);
        return v;
    }
    std::set<std::string> violations() const {
        const auto& v = trace.violations();
        return {v.begin(), v.end()};
    }
};

Block pattern() {
    Block b;
    for (unsigned i = 0; i < 128; ++i) b[i] = uint8_t(i * 37 ^ 0x5A);
    return b;
}

struct Procedure {
    const char* name;
    void (*change)(Params&);
    const char* fires; // "" for none
};

class Procedures : public ::testing::TestWithParam<Procedure> {};

TEST_P(Procedures, CheckFiresOnlyOnItsBreach) {
    const auto& c = GetParam();
    Flash f;
    c.change(f.p);
    const Block data = pattern();
    f.programOnePass(0x7F00, data);
    const std::set<std::string> expected =
        *c.fires ? std::set<std::string>{c.fires} : std::set<std::string>{};
    EXPECT_EQ(f.violations(), expected) << f.text.str().substr(0, 4000);
    EXPECT_EQ(f.trace.violated(), *c.fires != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Flash, Procedures,
    ::testing::Values(
        Procedure{"RightSequence", [](Params&) {}, ""},
        Procedure{"Pulse200usInPassOne", [](Params& p) { p.pulse = 200; }, "pulse-width"},
        Procedure{"Pulse28us", [](Params& p) { p.pulse = 28; }, ""},
        Procedure{"ShortWaitAfterSwe", [](Params& p) { p.sweWait = 0.5; }, "swe-wait"},
        Procedure{"ShortWaitAfterPsu", [](Params& p) { p.psuWait = 45; }, "psu-wait"},
        Procedure{"Pulse27us", [](Params& p) { p.pulse = 27; }, "pulse-width"},
        Procedure{"Pulse33us", [](Params& p) { p.pulse = 33; }, "pulse-width"},
        Procedure{"Pulse197us", [](Params& p) { p.pulse = 197; }, "pulse-width"},
        Procedure{"Pulse203us", [](Params& p) { p.pulse = 203; }, "pulse-width"},
        Procedure{"AdditionalPulse7us", [](Params& p) { p.additionalPulse = 7; }, "pulse-width"},
        Procedure{"AdditionalPulse13us", [](Params& p) { p.additionalPulse = 13; }, "pulse-width"},
        Procedure{"ProgrammingPulseOf10us", [](Params& p) { p.pulse = 10; }, "pulse-width"},
        Procedure{"AdditionalPulseOf30us", [](Params& p) { p.additionalPulse = 30; }, "pulse-width"},
        Procedure{"AdditionalPulseOf200us", [](Params& p) { p.additionalPulse = 200; }, "pulse-width"},
        Procedure{"ShortWaitAfterPClear", [](Params& p) { p.pClearWait = 4.5; }, "p-clear-wait"},
        Procedure{"ShortWaitAfterPsuClear", [](Params& p) { p.psuClearWait = 4.5; }, "psu-clear-wait"},
        Procedure{"ShortWaitAfterPv", [](Params& p) { p.pvWait = 3.5; }, "pv-wait"},
        // The gap after each group keeps the next dummy write late: only the early read breaches.
        Procedure{"ShortWaitAfterDummyWrite",
                  [](Params& p) {
                      p.dummyWait = 1.5;
                      p.groupGap = 3;
                  },
                  "dummy-wait"},
        Procedure{"ShortWaitAfterPvClear", [](Params& p) { p.pvClearWait = 1.5; }, "pv-clear-wait"},
        Procedure{"PulseWithoutWatchdog", [](Params& p) { p.watchdog = false; }, "wdt-off"},
        Procedure{"VerifyReadWithoutDummyWrite", [](Params& p) { p.noDummyGroup = 5; },
                  "verify-without-dummy"},
        Procedure{"DummyWriteOfZero", [](Params& p) { p.dummyValue = 0x00; }, "dummy-write"},
        Procedure{"UnitOffA128ByteBoundary", [](Params& p) { p.offset = 1; }, "unit"},
        Procedure{"Only127Writes", [](Params& p) { p.writes = 127; }, "unit"},
        Procedure{"WritesNotConsecutive", [](Params& p) { p.skipWrite = 9; }, "unit"},
        Procedure{"RtsBetweenTransferAndPClear", [](Params& p) { p.rtsAfterTransfer = true; }, "rts"},
        Procedure{"RtsBetweenDummyWriteAndVerify", [](Params& p) { p.rtsAfterDummy = true; }, "rts"},
        Procedure{"PulseOnBitsAlreadyProgrammed", [](Params& p) { p.pulseAgain = true; }, "overprogram"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Flash, RightPassProgramsTheBlockAndVerifiesIt) {
    Flash f;
    const Block data = pattern();
    const Block v = f.programOnePass(0x0100, data);
    EXPECT_EQ(v, data);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), f.chip.flash().cells() + 0x100));
    EXPECT_EQ(f.chip.flash().cells()[0xFF], 0xFF);
    EXPECT_EQ(f.chip.flash().cells()[0x180], 0xFF);
    // The rig charges 2 states for the write that clears P: 30 us + 0.125 us.
    EXPECT_EQ(f.lines("pulse"), (std::vector<std::string>{"0100 30.12us", "0100 10.12us"}));
}

struct CellCase {
    const char* name;
    uint8_t stuck;
    unsigned slow;
    std::vector<double> pulses; // widths, each with the bits still unprogrammed latched 0
    uint8_t reads;
    const char* fires = ""; // a 10 us pulse on unprogrammed bits is itself a breach
};

class Cells : public ::testing::TestWithParam<CellCase> {};

TEST_P(Cells, BitReadsZeroOnceItHasHadItsPulseTime) {
    const auto& c = GetParam();
    Flash f;
    if (c.stuck) f.chip.flash().setStuck(0x2000, c.stuck);
    if (c.slow) f.chip.flash().setSlow(0x2000, c.slow);
    f.bits(SWE);
    f.waitUs(2);
    for (const double us : c.pulses) {
        Block data;
        data.fill(0xFF);
        data[0] = uint8_t(~f.chip.flash().cells()[0x2000]); // latch 0 only where the cell still reads 1
        f.latch(0x2000, data);
        f.pulse(us);
    }
    EXPECT_EQ(f.chip.flash().cells()[0x2000], c.reads);
    const std::set<std::string> expected =
        *c.fires ? std::set<std::string>{c.fires} : std::set<std::string>{};
    EXPECT_EQ(f.violations(), expected) << f.text.str().substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Flash, Cells,
    ::testing::Values(CellCase{"One30usPulse", 0, 0, {30}, 0x00},
                      CellCase{"One10usPulseIsNotEnough", 0, 0, {10}, 0xFF, "pulse-width"},
                      CellCase{"Three10usPulses", 0, 0, {10, 10, 10}, 0x00, "pulse-width"},
                      CellCase{"One200usPulseInPassOne", 0, 0, {200}, 0x00, "pulse-width"},
                      CellCase{"SlowByteAfter3Of4Pulses", 0, 4, {30, 30, 30}, 0xFF},
                      CellCase{"SlowByteAfter4Pulses", 0, 4, {30, 30, 30, 30}, 0x00},
                      CellCase{"StuckBitNeverPrograms", 0x01, 0, {30, 30, 30, 30, 30, 30, 200}, 0x01},
                      CellCase{"StuckByte", 0xFF, 0, {30, 30}, 0xFF}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Flash, BitsGoBackToOneOnlyByErase) {
    Flash f;
    Block zeros;
    zeros.fill(0x00);
    f.programOnePass(0x0000, zeros);
    ASSERT_EQ(f.chip.flash().cells()[5], 0x00);
    f.bits(SWE);
    f.waitUs(2);
    Block ones;
    ones.fill(0xFF);
    f.latch(0x0000, ones);
    f.pulse(30);
    EXPECT_EQ(f.chip.flash().cells()[5], 0x00);
    f.chip.flash().eraseAll();
    EXPECT_EQ(f.chip.flash().cells()[5], 0xFF);
}

struct WidthOrder {
    const char* name;
    std::vector<double> pulses; // programming pulses of one procedure, in order
    bool fires;
};

class WidthOrders : public ::testing::TestWithParam<WidthOrder> {};

TEST_P(WidthOrders, PassesOneToSixTake30usAndLaterOnes200us) {
    const auto& c = GetParam();
    Flash f;
    f.chip.flash().setStuck(0x0800, 0x01); // a bit that never verifies keeps the passes going
    Block data;
    data.fill(0xFF);
    data[0] = 0xFE;
    f.bits(SWE);
    f.waitUs(2);
    for (const double us : c.pulses) {
        f.latch(0x0800, data);
        f.pulse(us);
    }
    EXPECT_EQ(f.violations(), c.fires ? std::set<std::string>{"pulse-width"} : std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Flash, WidthOrders,
    ::testing::Values(WidthOrder{"SixShortThenLong", {30, 30, 30, 30, 30, 30, 200, 200}, false},
                      WidthOrder{"LongInPassOne", {200}, true},
                      WidthOrder{"LongInPassSix", {30, 30, 30, 30, 30, 200}, true},
                      WidthOrder{"ShortInPassSeven", {30, 30, 30, 30, 30, 30, 30}, true}),
    [](const auto& i) { return std::string(i.param.name); });

class PassLimit : public ::testing::TestWithParam<unsigned> {};

TEST_P(PassLimit, MoreThan1000ProgrammingPassesOnOneUnitIsAViolation) {
    const unsigned passes = GetParam();
    Flash f;
    f.chip.flash().setStuck(0x0400, 0x01);
    Block data;
    data.fill(0xFF);
    data[0] = 0xFE;
    f.bits(SWE);
    f.waitUs(2);
    for (unsigned i = 0; i < passes; ++i) {
        f.latch(0x0400, data);
        f.pulse(i < 6 ? 30 : 200);
    }
    EXPECT_EQ(f.trace.violations(),
              passes > 1000 ? std::vector<std::string>{"passes"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Flash, PassLimit, ::testing::Values(1000u, 1001u));

TEST(Flash, ControlRegistersNeedFlshe) {
    Rig r;
    r.w8(kFlmcr1, SWE);
    EXPECT_EQ(r.r8(kFlmcr1), 0x00);
    r.w8(FlashController::kFenr, 0x80);
    EXPECT_EQ(r.r8(kFlmcr1), 0x00) << "the ignored write left nothing behind";
    r.w8(kFlmcr1, SWE);
    EXPECT_EQ(r.r8(kFlmcr1), SWE);
    EXPECT_EQ(r.lines("ignored").size(), 1u);
}

TEST(Flash, WritesWithoutSweLeaveTheCellsAlone) {
    Flash f;
    f.w8(0x1234, 0x00);
    EXPECT_EQ(f.chip.flash().cells()[0x1234], 0xFF);
    EXPECT_EQ(f.lines("romwrite"), (std::vector<std::string>{"1234 00"}));
}

TEST(Flash, PulseWithoutPsuIsASequenceViolation) {
    Flash f;
    f.bits(SWE);
    f.waitUs(2);
    f.bits(SWE | P);
    EXPECT_EQ(f.violations().count("sequence"), 1u);
}

} // namespace
