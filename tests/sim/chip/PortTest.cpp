// The I/O ports: PCR makes a pin an output driving its PDR bit, and every change of an output
// pin's level is one `pin PORT.BIT 0|1` line at the state of the write; PDR reads the data
// register for outputs and the pin for inputs. Also SCI3's interrupt request and the
// registers the board does not model.
#include <gtest/gtest.h>

#include "Rig.h"

namespace {

using h8::Chip;
using h8::Ports;
using h8::Sci3;
using h8test::Rig;

struct Write {
    uint16_t addr;
    uint8_t value;
};

struct PinCase {
    const char* name;
    std::vector<Write> writes;
    std::vector<std::string> pins; // the pin lines, in order
};

class PinChanges : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinChanges, EachChangeOfAnOutputLevelIsOneLine) {
    Rig r;
    for (const auto& w : GetParam().writes) r.w8(w.addr, w.value);
    EXPECT_EQ(r.lines("pin"), GetParam().pins);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PinChanges,
    ::testing::Values(
        PinCase{"DataOfAnInputDrivesNothing", {{Ports::kPdr8, 0xFF}}, {}},
        PinCase{"OutputStartsDrivingItsDataBit", {{Ports::kPcr8, 0x01}}, {"8.0 0"}},
        PinCase{"TogglesAreLinesRewritesAreNot",
                {{Ports::kPcr8, 0x01}, {Ports::kPdr8, 0x01}, {Ports::kPdr8, 0x01}, {Ports::kPdr8, 0x00}},
                {"8.0 0", "8.0 1", "8.0 0"}},
        PinCase{"OnlyTheOutputsOfAWrite",
                {{Ports::kPcr5, 0x0A}, {Ports::kPdr5, 0xFF}},
                {"5.1 0", "5.3 0", "5.1 1", "5.3 1"}},
        PinCase{"DataWrittenFirstShowsWhenThePinTurnsOutput",
                {{Ports::kPdr1, 0x80}, {Ports::kPcr1, 0x80}},
                {"1.7 1"}},
        PinCase{"MissingPinsNeverDrive",
                {{Ports::kPcr7, 0xFF}, {Ports::kPdr7, 0x8F}},
                {"7.4 0", "7.5 0", "7.6 0"}},
        PinCase{"TxdTakesP22", {{Ports::kPmr1, Ports::kPmr1Txd}, {Ports::kPcr2, 0x07}}, {"2.0 0", "2.1 0"}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Ports, DataRegisterReadsOutputsFromItselfAndInputsFromThePins) {
    Rig r;
    r.w8(Ports::kPcr8, 0x0F);
    r.w8(Ports::kPdr8, 0x05);
    EXPECT_EQ(r.r8(Ports::kPdr8), 0xF5) << "outputs 0-3 as written; inputs 4-7 read the undriven pins high";
}

TEST(Sci3Interrupt, EachFlagRequestsWithItsEnable) {
    Rig r;
    const uint64_t sci = uint64_t(1) << Chip::kVectorSci3;
    r.w8(Sci3::kBrr, 51);
    r.w8(Sci3::kScr, Sci3::kTe | Sci3::kRe);
    EXPECT_EQ(r.chip.interruptLines(), 0u) << "TDRE and TEND stand, but no enable";
    r.w8(Sci3::kScr, Sci3::kTe | Sci3::kRe | Sci3::kTie);
    EXPECT_EQ(r.chip.interruptLines(), sci) << "TXI: TDRE with TIE";
    r.w8(Sci3::kScr, Sci3::kTe | Sci3::kRe | Sci3::kTeie);
    EXPECT_EQ(r.chip.interruptLines(), sci) << "TEI: TEND with TEIE";
    r.w8(Sci3::kScr, Sci3::kTe | Sci3::kRe | Sci3::kRie);
    EXPECT_EQ(r.chip.interruptLines(), 0u);
    const h8::LineFormat host{16e6 / 9600, 8, 'N', 1};
    r.chip.lineIn(0x41, host, r.clock.t + 2000);
    r.wait(2001);
    r.chip.advanceTo(r.clock.t);
    EXPECT_EQ(r.chip.interruptLines(), sci) << "RXI: RDRF with RIE";
    EXPECT_EQ(r.r8(Sci3::kRdr), 0x41);
    EXPECT_EQ(r.chip.interruptLines(), 0u) << "reading RDR3 clears RDRF";
    const h8::LineFormat slow{16e6 / 4800, 8, 'N', 1};
    r.chip.lineIn(0x00, slow, r.clock.t + 4000);
    r.wait(4001);
    r.chip.advanceTo(r.clock.t);
    EXPECT_TRUE(r.r8(Sci3::kSsr) & Sci3::kFer);
    EXPECT_EQ(r.chip.interruptLines(), sci) << "ERI: an error flag with RIE";
}

TEST(Unmodelled, WriteIsTracedAndTheRegisterKeepsItsResetValue) {
    for (const uint16_t addr : {0xFFB8, 0xFFF0, 0xFFC8, 0xF020}) {
        Rig r;
        const uint8_t before = r.r8(addr);
        r.w8(addr, uint8_t(~before));
        EXPECT_EQ(r.r8(addr), before) << std::hex << addr;
        EXPECT_EQ(r.lines("unmodelled"), (std::vector<std::string>{h8::Trace::hex4(addr) + " " +
                                                                   h8::Trace::hex2(uint8_t(~before))}));
    }
}

TEST(Unmodelled, SettingsOfModelledRegistersTheBoardCannotHonourAreTraced) {
    Rig r;
    r.w8(Chip::kIenr1, 0x01);            // IEN0: an IRQ0 pin no one drives
    r.w8(h8::TimerV::kTcrv0, 0x05);      // Timer V on the TMCIV pin
    r.w8(Ports::kPmr1, Ports::kPmr1Txd); // TXD: modelled
    EXPECT_EQ(r.lines("unmodelled"), (std::vector<std::string>{"FFF4 01", "FFA0 05"}));
}

} // namespace
