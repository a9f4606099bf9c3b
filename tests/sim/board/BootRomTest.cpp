// The boot ROM's side of the boot-mode handshake, with every boot-phase fault, and the
// parsing of the fault arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Host.h"
#include "sim/chip/Chip.h"

namespace {

using h8test::Host;
using h8test::k19200;
using h8test::kStatesPerUs;

// bra . and then bytes that are never run: the CPU stops at once after the start.
const std::vector<uint8_t> kProgram = {0x40, 0xFE, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

h8::Fault fault(const std::string& text) {
    std::string error;
    const auto f = h8::parseFault(text, &error);
    EXPECT_TRUE(f) << error;
    return f.value_or(h8::Fault{});
}

// After the sync: 0x55 and the program's size (high byte, low byte), each answer checked.
void sendStartAndSize(Host& h, uint16_t size) {
    h.send(0x55, k19200);
    ASSERT_EQ(h.answer(), 0xAA);
    for (const uint8_t b : {uint8_t(size >> 8), uint8_t(size & 0xFF)}) {
        h.send(b, k19200);
        ASSERT_EQ(h.answer(), b);
    }
}

void fillFlash(h8::Board& board) {
    uint8_t* cells = board.chip().flash().mutableCells();
    for (unsigned i = 0; i < 0x8000; ++i) cells[i] = uint8_t(i * 7);
}

bool flashErased(const h8::Board& board) {
    return std::all_of(board.flash(), board.flash() + 0x8000, [](uint8_t b) { return b == 0xFF; });
}

struct SyncCase {
    const char* name;
    h8::LineSettings line;
    bool answered;
};

class SyncRates : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncRates, BootRomAnswersZeroOnlyAtARateItAdjustsTo) {
    const auto& c = GetParam();
    Host h;
    const auto a = h.sync(c.line);
    EXPECT_EQ(a.has_value(), c.answered);
    if (c.answered) {
        EXPECT_EQ(*a, 0x00);
        // SCI3 now runs at the nearest rate BRR3 gives at 16 MHz (19231 for 19200).
        EXPECT_NEAR(double(h.board().chipLine().bps) / c.line.bps, 1.0, 0.03);
        // The answer comes at the rate the boot ROM adjusted to: the host reads it at its own.
        h.send(0x55, c.line);
        EXPECT_EQ(h.answer(), 0xAA);
    }
}

INSTANTIATE_TEST_SUITE_P(BootRom, SyncRates,
                         ::testing::Values(SyncCase{"At19200", {19200, 8, 'N', 1}, true},
                                           SyncCase{"At9600", {9600, 8, 'N', 1}, true},
                                           SyncCase{"At4800", {4800, 8, 'N', 1}, true},
                                           SyncCase{"At19200ThreePercentFast", {19776, 8, 'N', 1}, true},
                                           SyncCase{"At38400", {38400, 8, 'N', 1}, false},
                                           SyncCase{"At57600", {57600, 8, 'N', 1}, false},
                                           SyncCase{"At2400", {2400, 8, 'N', 1}, false},
                                           SyncCase{"At19200EvenParity", {19200, 8, 'E', 1}, false},
                                           SyncCase{"At19200SevenBits", {19200, 7, 'N', 1}, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(BootRom, HandshakeStoresTheProgramErasesTheFlashAndStartsIt) {
    Host h;
    fillFlash(h.board());
    ASSERT_EQ(h.sync(), 0x00);
    std::string why;
    const auto erased = h.download(kProgram, &why);
    ASSERT_EQ(erased, 0xAA) << why;
    EXPECT_TRUE(std::equal(kProgram.begin(), kProgram.end(), h.board().chip().memory() + 0xF780));
    EXPECT_TRUE(flashErased(h.board()));
    h.board().runUntil(h.board().now() + 1000 * kStatesPerUs);
    EXPECT_EQ(h.lines("boot"), std::vector<std::string>{"F780"});
    EXPECT_EQ(h.lines("erase").size(), 1u);
    EXPECT_FALSE(h.board().violated());
}

struct EraseCase {
    const char* name;
    double option;   // eraseTimeMs, 0 for the default
    bool programmed; // the flash holds data before the boot
    double ms;       // from the last echo to the end of the erase answer, about
    const char* traced;
};

class EraseTimes : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseTimes, EraseAnswerFollowsTheLastEchoAfterTheEraseTime) {
    const auto& c = GetParam();
    Host h({}, c.option);
    if (c.programmed) fillFlash(h.board());
    ASSERT_EQ(h.sync(), 0x00);
    // Everything but the erase answer, to learn when the last echo ended.
    ASSERT_NO_FATAL_FAILURE(sendStartAndSize(h, uint16_t(kProgram.size())));
    for (const uint8_t b : kProgram) {
        h.send(b, k19200);
        ASSERT_EQ(h.answer(), b);
    }
    const uint64_t lastEcho = h.lastAnswerAt();
    ASSERT_EQ(h.answer(20'000'000), 0xAA);
    const double took = double(h.lastAnswerAt() - lastEcho) / (kStatesPerUs * 1000.0);
    EXPECT_GE(took, c.ms);
    EXPECT_LT(took, c.ms + 1.0);
    EXPECT_EQ(h.lines("erase"), std::vector<std::string>{c.traced});
    EXPECT_TRUE(flashErased(h.board()));
}

// The blank check reads the 32 KB first (12.3 ms); only a flash that holds data is erased.
INSTANTIATE_TEST_SUITE_P(BootRom, EraseTimes,
                         ::testing::Values(EraseCase{"DefaultEraseTime", 0, true, 512.3, "500.00ms"},
                                           EraseCase{"ShortEraseTime", 2, true, 14.3, "2.00ms"},
                                           EraseCase{"LongerEraseTime", 75, true, 87.3, "75.00ms"},
                                           EraseCase{"BlankFlashIsNotErased", 75, false, 12.3, "blank"}),
                         [](const auto& i) { return std::string(i.param.name); });

struct FaultCase {
    const char* name;
    const char* fault;
    std::function<void(Host&)> check;
};

class BootFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BootFaults, FaultShowsOnTheLine) {
    const auto& c = GetParam();
    Host h({fault(c.fault)});
    fillFlash(h.board());
    c.check(h);
}

INSTANTIATE_TEST_SUITE_P(
    BootRom, BootFaults,
    ::testing::Values(FaultCase{"EraseFailAnswersFFAndStops", "erase-fail",
                                [](Host& h) {
                                    ASSERT_EQ(h.sync(), 0x00);
                                    std::string why;
                                    EXPECT_EQ(h.download(kProgram, &why), 0xFF) << why;
                                    EXPECT_TRUE(h.board().bootRomHalted());
                                    EXPECT_EQ(h.board().runUntil(h.board().now() + 1000),
                                              h8::Board::Run::Stopped);
                                    EXPECT_TRUE(h.lines("boot").empty());
                                    EXPECT_FALSE(flashErased(h.board()));
                                    EXPECT_FALSE(h.board().programStopped());
                                }},
                      FaultCase{"SyncAnswersTheGivenByte", "sync=12",
                                [](Host& h) {
                                    EXPECT_EQ(h.sync(), 0x12);
                                    h.send(0x55, k19200);
                                    EXPECT_EQ(h.answer(), 0xAA);
                                }},
                      FaultCase{"EchoOfOneProgramByteIsWrong", "echo=3:00",
                                [](Host& h) {
                                    ASSERT_EQ(h.sync(), 0x00);
                                    ASSERT_NO_FATAL_FAILURE(sendStartAndSize(h, uint16_t(kProgram.size())));
                                    std::vector<uint8_t> echoes;
                                    for (const uint8_t b : kProgram) {
                                        h.send(b, k19200);
                                        echoes.push_back(h.answer().value_or(0xEE));
                                    }
                                    std::vector<uint8_t> expected = kProgram;
                                    expected[3] = 0x00;
                                    EXPECT_EQ(echoes, expected);
                                    EXPECT_EQ(h.board().chip().memory()[0xF780 + 3], kProgram[3])
                                        << "the byte itself is stored";
                                }},
                      FaultCase{"SilentBoardNeverAnswers", "silent",
                                [](Host& h) {
                                    EXPECT_FALSE(h.sync(k19200, 5));
                                    EXPECT_EQ(h.lastRun(), h8::Board::Run::WaitingForHost);
                                    EXPECT_TRUE(h.lines("rx").empty());
                                }}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(BootRom, ByteAtAnotherRateAfterTheSyncIsNotTaken) {
    Host h;
    ASSERT_EQ(h.sync(), 0x00);
    h.send(0x55, h8test::k38400);
    EXPECT_FALSE(h.answer());
    EXPECT_TRUE(h.board().bootRomHalted());
    EXPECT_EQ(h.lines("rx").back().substr(3), "ferr");
}

TEST(BootRom, AnotherByteInsteadOf55HaltsIt) {
    Host h;
    ASSERT_EQ(h.sync(), 0x00);
    h.send(0x00, k19200); // a late synchronisation byte is still fine
    h.send(0x56, k19200);
    EXPECT_FALSE(h.answer());
    EXPECT_TRUE(h.board().bootRomHalted());
}

TEST(BootRom, ProgramLargerThanTheRamIsRefused) {
    Host h;
    ASSERT_EQ(h.sync(), 0x00);
    ASSERT_NO_FATAL_FAILURE(sendStartAndSize(h, 0x0771));
    h.send(0x00, k19200);
    EXPECT_FALSE(h.answer());
    EXPECT_TRUE(h.board().bootRomHalted());
}

TEST(BootRom, ResetStartsTheHandshakeAgain) {
    Host h;
    ASSERT_EQ(h.sync(), 0x00);
    h.board().reset();
    EXPECT_EQ(h.sync(), 0x00);
}

struct ParseCase {
    const char* text;
    bool ok;
    h8::Fault fault; // when ok
};

class ParseFaults : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFaults, ArgumentsAreReadAsDocumented) {
    const auto& c = GetParam();
    std::string error;
    const auto f = h8::parseFault(c.text, &error);
    ASSERT_EQ(f.has_value(), c.ok) << error;
    if (!c.ok) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_TRUE(*f == c.fault) << "kind " << int(f->kind) << " address " << f->address << " mask "
                               << int(f->mask) << " pulses " << f->pulses << " byte " << int(f->byte)
                               << " index " << f->index << " count " << f->count;
}

using K = h8::Fault::Kind;
using F = h8::Fault;
INSTANTIATE_TEST_SUITE_P(
    Board, ParseFaults,
    ::testing::Values(ParseCase{"erase-fail", true, F{.kind = K::EraseFail}},
                      ParseCase{"silent", true, F{.kind = K::Silent}},
                      ParseCase{"stuck=7F00:01", true, F{.kind = K::Stuck, .address = 0x7F00, .mask = 0x01}},
                      ParseCase{"stuck=0100", true, F{.kind = K::Stuck, .address = 0x0100, .mask = 0xFF}},
                      ParseCase{"slow=0100:4", true, F{.kind = K::Slow, .address = 0x0100, .pulses = 4}},
                      ParseCase{"slow=0100:10", true, F{.kind = K::Slow, .address = 0x0100, .pulses = 10}},
                      ParseCase{"sync=12", true, F{.kind = K::Sync, .byte = 0x12}},
                      ParseCase{"echo=5:00", true, F{.kind = K::Echo, .byte = 0x00, .index = 5}},
                      ParseCase{"echo=10:A5", true, F{.kind = K::Echo, .byte = 0xA5, .index = 10}},
                      ParseCase{"line-error=3", true, F{.kind = K::LineError, .count = 3}},
                      ParseCase{"line-error=10", true, F{.kind = K::LineError, .count = 10}},
                      ParseCase{"stuck=8000", false, {}}, ParseCase{"stuck=7F00:100", false, {}},
                      ParseCase{"slow=0100", false, {}}, ParseCase{"slow=0100:0", false, {}},
                      ParseCase{"sync=", false, {}}, ParseCase{"echo=5", false, {}},
                      ParseCase{"line-error=0", false, {}}, ParseCase{"erase-fail=1", false, {}},
                      ParseCase{"stuck", false, {}}, ParseCase{"bogus", false, {}}));

} // namespace
