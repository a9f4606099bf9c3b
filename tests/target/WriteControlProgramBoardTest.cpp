// The write-control program on the simulated board, downloaded through the boot ROM path:
// what it answers, what it programs, how many pulses of which width each block gets, and
// that the board's procedure checks find nothing to report.
#include "Host.h"
#include "target/WriteControlProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using h8::Fault;
using h8test::Event;
using h8test::Host;
using h8test::k38400;

constexpr size_t kFlashSize = 0x8000;
constexpr size_t kBlockSize = 128;
using Block = std::array<uint8_t, kBlockSize>;

Block filled(uint8_t value) {
    Block b;
    b.fill(value);
    return b;
}

// Data with programmed and erased bits in every byte position.
Block pattern(unsigned seed) {
    std::mt19937 random(seed);
    Block b;
    for (auto& byte : b) byte = static_cast<uint8_t>(random());
    return b;
}

// Pulses on one programming unit, classified by the windows the chip's manual gives.
struct Pulses {
    int us30 = 0;
    int us200 = 0;
    int us10 = 0;
    std::vector<std::string> outOfWindow;
    int total() const { return us30 + us200 + us10 + int(outOfWindow.size()); }
};

Pulses pulsesOn(const std::vector<Event>& trace, std::optional<uint16_t> unit = std::nullopt) {
    Pulses p;
    for (const auto& e : trace) {
        if (e.kind != "pulse" || e.fields.size() < 2) continue;
        if (unit && std::stoul(e.fields[0], nullptr, 16) != *unit) continue;
        const double us = std::stod(e.fields[1]); // "30.75us"
        if (us >= 28 && us <= 32) ++p.us30;
        else if (us >= 198 && us <= 202) ++p.us200;
        else if (us >= 8 && us <= 12) ++p.us10;
        else p.outOfWindow.push_back(e.fields[0] + " " + e.fields[1]);
    }
    return p;
}

// Procedure violations, illegal instructions and watchdog resets, as the board traced them.
std::vector<std::string> faultsIn(const std::vector<Event>& trace) {
    std::vector<std::string> found;
    for (const auto& e : trace) {
        if (e.kind != "violation" && e.kind != "illegal" && e.kind != "wdt") continue;
        std::string text = std::to_string(e.states) + " " + e.kind;
        for (const auto& f : e.fields) text += " " + f;
        found.push_back(text);
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

bool flashIsErased(const h8::Board& board) {
    const uint8_t* f = board.flash();
    return std::all_of(f, f + kFlashSize, [](uint8_t b) { return b == 0xFF; });
}

// Boots the board, downloads the program and starts the write phase with 'S'.
class Session {
public:
    explicit Session(std::vector<Fault> faults = {}) : driver(std::move(faults)) {}

    // True when the boot ROM erased the flash and started the program.
    ::testing::AssertionResult boot() {
        std::string why;
        if (!driver.boot(std::span(WriteControlProgram), &why)) return ::testing::AssertionFailure() << why;
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult start() {
        if (auto booted = boot(); !booted) return booted;
        driver.send('S', k38400);
        const auto ready = driver.answer();
        if (ready != 'D') return ::testing::AssertionFailure() << "no 'D' after 'S'";
        return ::testing::AssertionSuccess();
    }
    // A block that never verifies takes 999 passes, about half a second.
    std::optional<uint8_t> frame(uint16_t address, const Block& data) {
        driver.send(h8test::writeFrame(address, data), k38400);
        return driver.answer(2'000'000);
    }
    // After a stop nothing the host sends is ever answered.
    void expectSilenceAfterwards() {
        driver.send('S', k38400);
        driver.send(h8test::writeFrame(0x0000, filled(0x00)), k38400);
        EXPECT_TRUE(driver.listen(20'000).empty());
        EXPECT_TRUE(driver.board().programStopped());
    }
    void expectCleanTrace() {
        const auto found = faultsIn(driver.trace());
        EXPECT_TRUE(found.empty()) << joined(found);
        EXPECT_FALSE(driver.board().violated());
    }

    Host driver;
};

TEST(WriteControlProgramOnBoard, WholeFlashImageIsProgrammedAndReadsBackIdentical) {
    Session s;
    ASSERT_TRUE(s.start());
    std::vector<uint8_t> image(kFlashSize);
    std::mt19937 random(3664);
    for (auto& b : image) b = static_cast<uint8_t>(random());
    for (size_t a = 0; a < kFlashSize; a += kBlockSize) {
        Block block;
        std::copy_n(image.begin() + a, kBlockSize, block.begin());
        ASSERT_EQ(s.frame(uint16_t(a), block), 'D') << "block " << a;
    }
    s.driver.send(0xFF, k38400);
    EXPECT_FALSE(s.driver.answer(20'000));
    EXPECT_TRUE(s.driver.board().programStopped());
    const uint8_t* flash = s.driver.board().flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash));
    const auto pulses = pulsesOn(s.driver.trace());
    EXPECT_EQ(pulses.us30, 256);
    EXPECT_EQ(pulses.us10, 256);
    EXPECT_EQ(pulses.us200, 0);
    EXPECT_TRUE(pulses.outOfWindow.empty()) << joined(pulses.outOfWindow);
    s.expectCleanTrace();
}

// One frame, and the passes it takes: main pulses of 30 us in passes 1 to 6 and of 200 us
// after, an additional 10 us pulse in each of passes 1 to 6.
struct PassCase {
    const char* name;
    uint16_t address;
    Block data;
    std::vector<Fault> faults;
    uint8_t answer;
    int us30, us200, us10;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class Passes : public ::testing::TestWithParam<PassCase> {};

TEST_P(Passes, PulsesAndAnswerFollowTheVerifyResult) {
    const auto& c = GetParam();
    Session s(c.faults);
    ASSERT_TRUE(s.start());
    ASSERT_EQ(s.frame(c.address, c.data), c.answer);
    const auto trace = s.driver.trace();
    const auto pulses = pulsesOn(trace, c.address);
    EXPECT_EQ(pulses.us30, c.us30);
    EXPECT_EQ(pulses.us200, c.us200);
    EXPECT_EQ(pulses.us10, c.us10);
    EXPECT_TRUE(pulses.outOfWindow.empty()) << joined(pulses.outOfWindow);
    EXPECT_EQ(pulsesOn(trace).total(), pulses.total()) << "pulses on another unit";

    const uint8_t* flash = s.driver.board().flash();
    if (c.answer == 'D') {
        EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), flash + c.address));
        // Nothing outside the block changed.
        std::vector<uint8_t> rest(flash, flash + kFlashSize);
        std::fill_n(rest.begin() + c.address, kBlockSize, 0xFF);
        EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0xFF; }));
        s.driver.send(0xFF, k38400);
        EXPECT_FALSE(s.driver.answer(20'000));
    } else {
        s.expectSilenceAfterwards();
    }
    EXPECT_TRUE(s.driver.board().programStopped());
    s.expectCleanTrace();
}

Block withZeroAt(Block b, size_t i) {
    b[i] = 0x00;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Passes,
    ::testing::Values(PassCase{"ErasedDataVerifiesInPass1", 0x0100, filled(0xFF), {}, 'D', 1, 0, 1},
                      PassCase{"DataVerifiesInPass1", 0x0100, pattern(1), {}, 'D', 1, 0, 1},
                      PassCase{"BlockAtLowByte80", 0x0180, pattern(2), {}, 'D', 1, 0, 1},
                      PassCase{"LastBlockOfTheFlash", 0x7F80, pattern(3), {}, 'D', 1, 0, 1},
                      PassCase{"SlowByteVerifiesInPass4",
                               0x0200,
                               withZeroAt(pattern(4), 5),
                               {Fault{.kind = Fault::Kind::Slow, .address = 0x0205, .pulses = 4}},
                               'D',
                               4,
                               0,
                               4},
                      PassCase{"StuckByteNeverVerifies",
                               0x0200,
                               withZeroAt(pattern(5), 9),
                               {Fault{.kind = Fault::Kind::Stuck, .address = 0x0209, .mask = 0xFF}},
                               'F',
                               6,
                               993,
                               6}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames that must not be programmed: answered 'F' once the whole frame is in, then silence.
struct RejectedFrameCase {
    const char* name;
    uint16_t address;
    std::vector<Fault> faults;
};

void PrintTo(const RejectedFrameCase& c, std::ostream* os) { *os << c.name; }

class RejectedFrames : public ::testing::TestWithParam<RejectedFrameCase> {};

TEST_P(RejectedFrames, AreAnsweredFAfterTheWholeFrameAndNothingIsProgrammed) {
    const auto& c = GetParam();
    Session s(c.faults);
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.frame(c.address, pattern(7)), 'F');
    EXPECT_GE(s.driver.lastAnswerAt(), s.driver.lineFree()) << "answered before the frame ended";
    EXPECT_TRUE(flashIsErased(s.driver.board()));
    EXPECT_EQ(pulsesOn(s.driver.trace()).total(), 0);
    s.expectSilenceAfterwards();
    s.expectCleanTrace();
}

// line-error=N counts the bytes the program receives: 1 is 'S', 2 the first address byte.
Fault lineErrorOn(uint32_t n) { return Fault{.kind = Fault::Kind::LineError, .count = n}; }

INSTANTIATE_TEST_SUITE_P(
    Frames, RejectedFrames,
    ::testing::Values(RejectedFrameCase{"LineErrorOnAddressHighByte", 0x0100, {lineErrorOn(2)}},
                      RejectedFrameCase{"LineErrorOnAddressLowByte", 0x0100, {lineErrorOn(3)}},
                      RejectedFrameCase{"LineErrorOnFirstDataByte", 0x0100, {lineErrorOn(4)}},
                      RejectedFrameCase{"LineErrorOnLastDataByte", 0x0100, {lineErrorOn(131)}},
                      RejectedFrameCase{"AddressPastTheFlash", 0x8000, {}},
                      RejectedFrameCase{"AddressHighByteFE", 0xFE00, {}},
                      RejectedFrameCase{"AddressOffA128ByteBoundary", 0x0140, {}},
                      RejectedFrameCase{"AddressOneByteIn", 0x0001, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Stops that send nothing at all.
struct SilentStopCase {
    const char* name;
    std::vector<uint8_t> bytes; // what the host sends after the program started
    std::vector<Fault> faults;
};

void PrintTo(const SilentStopCase& c, std::ostream* os) { *os << c.name; }

class SilentStops : public ::testing::TestWithParam<SilentStopCase> {};

TEST_P(SilentStops, NothingIsAnsweredOrProgrammed) {
    const auto& c = GetParam();
    Session s(c.faults);
    ASSERT_TRUE(s.boot());
    s.driver.send(c.bytes, k38400);
    EXPECT_TRUE(s.driver.listen(20'000).empty());
    EXPECT_TRUE(s.driver.board().programStopped());
    s.expectSilenceAfterwards();
    EXPECT_TRUE(flashIsErased(s.driver.board()));
    EXPECT_EQ(pulsesOn(s.driver.trace()).total(), 0);
    s.expectCleanTrace();
}

INSTANTIATE_TEST_SUITE_P(Starts, SilentStops,
                         ::testing::Values(SilentStopCase{"StartByteOtherThanS", {'D'}, {}},
                                           SilentStopCase{"StartByteZero", {0x00}, {}},
                                           SilentStopCase{"LineErrorOnStartByte", {'S'}, {lineErrorOn(1)}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteControlProgramOnBoard, EndByteInPlaceOfTheFirstFrameStopsWithoutAnswer) {
    Session s;
    ASSERT_TRUE(s.start());
    s.driver.send(0xFF, k38400);
    EXPECT_FALSE(s.driver.answer(20'000));
    EXPECT_TRUE(s.driver.board().programStopped());
    s.expectSilenceAfterwards();
    EXPECT_TRUE(flashIsErased(s.driver.board()));
    EXPECT_EQ(pulsesOn(s.driver.trace()).total(), 0);
    s.expectCleanTrace();
}

// The waits of one programming pass, from the FLMCR1 writes and verify reads in the trace,
// against the minimums of the chip's manual. Printed for the record.
TEST(WriteControlProgramOnBoard, WaitsOfOnePassMeetTheManualsMinimums) {
    Session s;
    ASSERT_TRUE(s.start());
    ASSERT_EQ(s.frame(0x0100, pattern(9)), 'D');
    std::vector<std::pair<std::string, uint64_t>> steps; // FLMCR1 bit changes, verify reads
    const char* names[] = {"P", "E", "PV", "EV", "PSU", "ESU", "SWE", "FWE"};
    for (const auto& e : s.driver.trace()) {
        if (e.kind == "verify") steps.emplace_back("verify", e.states);
        if (e.kind != "reg" || e.fields.size() < 3 || e.fields[0] != "FLMCR1") continue;
        const unsigned before = std::stoul(e.fields[1], nullptr, 16);
        const unsigned after = std::stoul(e.fields[2], nullptr, 16);
        for (int bit = 0; bit < 8; ++bit) {
            const unsigned m = 1u << bit;
            if ((before ^ after) & m)
                steps.emplace_back(std::string(names[bit]) + ((after & m) ? "+" : "-"), e.states);
        }
    }
    auto at = [&](const std::string& what, size_t from = 0) -> size_t {
        for (size_t i = from; i < steps.size(); ++i)
            if (steps[i].first == what) return i;
        return steps.size();
    };
    auto us = [&](size_t a, size_t b) {
        return double(steps[b].second - steps[a].second) * 1e6 / h8::kStatesPerSecond;
    };
    const size_t swe = at("SWE+"), psu = at("PSU+", swe), p = at("P+", psu), pOff = at("P-", p),
                 psuOff = at("PSU-", pOff), pv = at("PV+", psuOff), verify = at("verify", pv),
                 pvOff = at("PV-", verify), psu2 = at("PSU+", pvOff);
    ASSERT_LT(psu2, steps.size()) << "incomplete pass in the trace";
    struct Wait {
        const char* name;
        double measured, lo, hi;
    };
    const Wait waits[] = {
        {"PSU set to P set", us(psu, p), 50, 1e9},
        {"30 us pulse", us(p, pOff), 28, 32},
        {"P clear to PSU clear", us(pOff, psuOff), 5, 1e9},
        {"PSU clear to PV set", us(psuOff, pv), 5, 1e9},
        {"PV set to first verify read (4 us + dummy write + 2 us)", us(pv, verify), 6, 1e9},
        {"PV clear to PSU set of the additional pulse", us(pvOff, psu2), 2, 1e9},
    };
    for (const auto& w : waits) {
        std::printf("%-58s %8.3f us\n", w.name, w.measured);
        EXPECT_GE(w.measured, w.lo) << w.name;
        EXPECT_LE(w.measured, w.hi) << w.name;
    }
    s.expectCleanTrace();
}

} // namespace
