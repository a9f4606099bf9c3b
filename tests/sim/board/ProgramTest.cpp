// Small reference programs run through the boot ROM path: SCI3 after the boot ROM's hand-over,
// the line-error fault, the time skip while the program polls for a byte, the stop detection,
// the watchdog reset, and a block programmed with the flash faults and a forbidden RTS.
#include <gtest/gtest.h>

#include <algorithm>

#include "Host.h"
#include "sim/chip/Chip.h"

namespace {

using h8test::Host;
using h8test::k19200;
using h8test::k38400;
using h8test::kStatesPerUs;

std::vector<uint8_t> program(const std::string& name) { return h8test::readProgram(name); }

#define REQUIRE_PROGRAM(var, name)                                                                           \
    const auto var = program(name);                                                                          \
    if (var.empty()) GTEST_SKIP() << "the GNU H8/300 assembler is not installed";

h8::Fault fault(const std::string& text) {
    std::string error;
    const auto f = h8::parseFault(text, &error);
    EXPECT_TRUE(f) << error;
    return f.value_or(h8::Fault{});
}

struct Echo {
    const char* name;
    h8::LineSettings line;
    uint8_t sent, answer; // an error answers with SSR3's error flags
};

class Echoes : public ::testing::TestWithParam<Echo> {};

TEST_P(Echoes, Sci3TakesTheHostOnlyAtItsOwnRateAndFormat) {
    const auto& c = GetParam();
    REQUIRE_PROGRAM(echo, "echo");
    Host h;
    std::string why;
    ASSERT_TRUE(h.boot(echo, &why)) << why;
    h.send(c.sent, c.line);
    EXPECT_EQ(h.answer(), c.answer);
    // Reception goes on after the program has cleared the error flags.
    h.send(0x5A, k38400);
    EXPECT_EQ(h.answer(), 0x5A);
    EXPECT_FALSE(h.board().violated());
}

INSTANTIATE_TEST_SUITE_P(Board, Echoes,
                         ::testing::Values(Echo{"At38400", k38400, 0x41, 0x41},
                                           Echo{"HostLeftAt19200", k19200, 0x41, 0x10},
                                           Echo{"HostWithEvenParity", {38400, 8, 'E', 1}, 0x41, 0x10},
                                           Echo{"HostWithTwoStopBits", {38400, 8, 'N', 2}, 0x41, 0x41}),
                         [](const auto& i) { return std::string(i.param.name); });

class LineErrors : public ::testing::TestWithParam<unsigned> {};

TEST_P(LineErrors, NthByteAfterTheStartArrivesBroken) {
    const unsigned n = GetParam();
    REQUIRE_PROGRAM(echo, "echo");
    Host h({fault("line-error=" + std::to_string(n))});
    std::string why;
    ASSERT_TRUE(h.boot(echo, &why)) << why;
    for (unsigned i = 1; i <= 4; ++i) {
        h.send(uint8_t(0x30 + i), k38400);
        EXPECT_EQ(h.answer(), i == n ? 0x10 : 0x30 + i) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Board, LineErrors, ::testing::Values(1u, 2u, 4u));

TEST(Board, PollingProgramLetsTheBoardSkipToTheNextHostByte) {
    REQUIRE_PROGRAM(echo, "echo");
    Host h;
    std::string why;
    ASSERT_TRUE(h.boot(echo, &why)) << why;
    const uint64_t before = h.board().now();
    EXPECT_EQ(h.board().runUntil(before + 16'000'000), h8::Board::Run::WaitingForHost);
    EXPECT_EQ(h.board().now(), before) << "waiting leaves the time alone";
    const uint64_t at = before + 16'000'000; // a byte one second later
    h.board().hostByte(0x42, k38400, at);
    EXPECT_EQ(h.board().runUntil(at + 16'000'000), h8::Board::Run::Transmitted);
    const auto sent = h.board().takeTransmitted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 0x42);
    // The echo leaves within a few instructions of the byte's arrival, one frame long.
    EXPECT_GE(sent[0].second, at + 4160);
    EXPECT_LT(sent[0].second, at + 4160 + 40 * kStatesPerUs);
}

TEST(Board, PollingWithAHostByteOnItsWayIsNotWaiting) {
    REQUIRE_PROGRAM(echo, "echo");
    Host h;
    std::string why;
    ASSERT_TRUE(h.boot(echo, &why)) << why;
    const uint64_t at = h.board().now() + 16'000'000;
    h.board().hostByte(0x42, k38400, at);
    // Something will happen without the host: the board runs (skipping idle time) to `until`.
    const uint64_t until = at - 16'000;
    EXPECT_EQ(h.board().runUntil(until), h8::Board::Run::ReachedTime);
    EXPECT_EQ(h.board().now(), until);
    EXPECT_EQ(h.board().runUntil(at + 16'000), h8::Board::Run::Transmitted);
    EXPECT_EQ(h.board().takeTransmitted().at(0).first, 0x42);
}

struct StopCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* why;
};

class Stops : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stops, StopIsDetectedAndItsReasonTraced) {
    const auto& c = GetParam();
    REQUIRE_PROGRAM(echo, "echo");
    Host h;
    std::string why;
    ASSERT_TRUE(h.boot(echo, &why)) << why;
    for (const uint8_t b : c.bytes) {
        h.send(b, k38400);
        h.answer(2000);
    }
    EXPECT_TRUE(h.board().programStopped());
    ASSERT_EQ(h.lines("stop").size(), 1u);
    EXPECT_EQ(h.lines("stop")[0].substr(0, h.lines("stop")[0].find(' ')), c.why);
    h.send(0x41, k38400);
    EXPECT_FALSE(h.answer(5000));
    EXPECT_FALSE(h.board().violated());
}

INSTANTIATE_TEST_SUITE_P(Board, Stops,
                         ::testing::Values(StopCase{"EndByteFirst", {0xFF}, "refused"},
                                           StopCase{"EndByteAfterAnEcho", {0x41, 0xFF}, "end"},
                                           StopCase{"FailureAnswer", {0x41, 0x46}, "failure"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Board, WatchdogOverflowResetsIntoBootModeAndCountsAsAViolation) {
    REQUIRE_PROGRAM(wdt, "watchdog");
    Host h;
    std::string why;
    ASSERT_TRUE(h.boot(wdt, &why)) << why;
    EXPECT_FALSE(h.board().violated());
    const uint64_t started = h.board().now();
    h.board().runUntil(started + 10'000 * kStatesPerUs);
    ASSERT_EQ(h.lines("wdt"), std::vector<std::string>{"overflow"});
    EXPECT_TRUE(h.board().violated());
    EXPECT_EQ(h.board().exitStatus(), 4);
    EXPECT_EQ(h.board().chip().watchdog().read(0xFFC0, h.board().now()) & 0x01, 0x01) << "WRST";
    h.board().runUntil(h.board().now() + 1000);
    EXPECT_EQ(h.sync(), 0x00) << "boot mode again";
}

TEST(Board, UndefinedInstructionHaltsTheCpuAndCountsAsAViolation) {
    Host h;
    std::string why;
    const std::vector<uint8_t> undefined = {0x01, 0x08, 0x40, 0xFE}; // 0108 is no H8/300H instruction
    ASSERT_TRUE(h.boot(undefined, &why)) << why;
    EXPECT_EQ(h.board().runUntil(h.board().now() + 1000), h8::Board::Run::Stopped);
    EXPECT_EQ(h.lines("illegal"), std::vector<std::string>{"F780 0108"});
    EXPECT_EQ(h.board().exitStatus(), 4);
    EXPECT_FALSE(h.board().programStopped());
}

TEST(Board, SleepStopsTheProgram) {
    Host h;
    std::string why;
    const std::vector<uint8_t> sleeper = {0x01, 0x80, 0x40, 0xFE}; // sleep
    ASSERT_TRUE(h.boot(sleeper, &why)) << why;
    EXPECT_TRUE(h.board().programStopped());
    EXPECT_EQ(h.lines("stop"), std::vector<std::string>{"refused sleep"});
    EXPECT_FALSE(h.board().violated());
}

struct BlockCase {
    const char* name;
    const char* program;
    std::vector<const char*> faults;
    uint8_t answer;
    unsigned pulses;
    const char* violation; // "" for none
};

class Blocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Blocks, BlockProgramMeetsTheFlashAsItIs) {
    const auto& c = GetParam();
    REQUIRE_PROGRAM(image, c.program);
    std::vector<h8::Fault> faults;
    for (const char* f : c.faults) faults.push_back(fault(f));
    Host h(faults);
    std::string why;
    ASSERT_TRUE(h.boot(image, &why)) << why;
    EXPECT_EQ(h.answer(200'000), c.answer);
    const auto pulses = h.lines("pulse");
    EXPECT_EQ(pulses.size(), c.pulses);
    for (size_t i = 0; i < pulses.size(); ++i) {
        const double us = std::stod(pulses[i].substr(5));
        if (i < 6) EXPECT_TRUE(us >= 28 && us <= 32) << pulses[i];
        else EXPECT_TRUE(us >= 198 && us <= 202) << pulses[i];
    }
    const auto& v = h.board().traceLog().violations();
    if (*c.violation) EXPECT_EQ(v, std::vector<std::string>(c.pulses, c.violation));
    else EXPECT_TRUE(v.empty()) << h.traceText().substr(0, 3000);
    if (c.answer == 'D') {
        // The data table sits at the end of the image: its 128 bytes are now the flash unit.
        EXPECT_TRUE(std::equal(image.end() - 128, image.end(), h.board().flash() + 0x1000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Board, Blocks,
    ::testing::Values(BlockCase{"VerifiesInOnePass", "block", {}, 'D', 1, ""},
                      BlockCase{"SlowByteVerifiesInPass3", "block", {"slow=1005:3"}, 'D', 3, ""},
                      BlockCase{"StuckBitNeverVerifies", "block", {"stuck=1000:01"}, 'F', 10, ""},
                      BlockCase{"RtsBeforeThePulse", "block-wrong-rts", {}, 'D', 1, "rts"}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
