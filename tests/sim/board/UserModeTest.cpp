// User mode as the hardware manual describes exception handling: the reset starts the CPU at
// the address in the vector at H'0000 with CCR.I set; BSR and TRAPA push their return address
// (and TRAPA the CCR) on the stack, TRAPA goes through vectors 8-11 whatever I is, RTE restores
// CCR and PC; interrupts wait while I = 1 and are taken lowest vector number first; SCI3's
// receive interrupt wakes the CPU from SLEEP; a watchdog overflow resets the chip the way the
// reset pin does, with WRST set. The small programs in programs/ (linked like the
// examples) store what they saw in RAM.
#include <gtest/gtest.h>

#include <sstream>

#include "Host.h"
#include "sim/board/Board.h"
#include "sim/chip/Chip.h"

namespace {

using h8::Board;
constexpr uint8_t kCcrI = 0x80; // CCR bit 7, the interrupt mask

struct UserBoard {
    std::ostringstream text;
    std::unique_ptr<Board> board;

    explicit UserBoard(const std::vector<uint8_t>& program) {
        h8::BoardOptions o;
        o.mode = h8::BoardMode::User;
        o.trace = &text;
        board = std::make_unique<Board>(o);
        board->writeFlash(0, program);
        board->reset();
    }
    // Runs `states` more, or until the board waits for the host or stops.
    Board::Run run(uint64_t states) {
        const uint64_t until = board->now() + states;
        Board::Run r = Board::Run::ReachedTime;
        while (board->now() < until) {
            r = board->runUntil(until);
            board->takeTransmitted();
            if (r == Board::Run::WaitingForHost || r == Board::Run::Stopped) break;
        }
        return r;
    }
    uint8_t ram8(uint16_t a) { return board->chip().memory()[a]; }
    uint16_t ram16(uint16_t a) { return uint16_t(ram8(a) << 8 | ram8(uint16_t(a + 1))); }
    std::string log(uint16_t from, size_t n) {
        return std::string(reinterpret_cast<const char*>(board->chip().memory() + from), n);
    }
};

#define LOAD(name)                                                                                           \
    const auto program = h8test::readProgram(name);                                                          \
    if (program.empty()) GTEST_SKIP() << "h8300-hms binutils not installed";                                 \
    UserBoard u(program)

TEST(UserMode, ResetStartsAtTheVectorWithInterruptsMaskedAndRamUndefined) {
    LOAD("user-reset");
    u.run(1000);
    EXPECT_TRUE(u.ram8(0xF800) & kCcrI) << "the reset sets I";
    const uint16_t undefined = uint16_t(Board::kUndefinedByte * 0x0101);
    EXPECT_EQ(u.ram16(0xF802), undefined) << "SP is not set by the reset";
    EXPECT_EQ(u.ram16(0xF804), undefined) << "RAM holds the pattern, not zeros";
    EXPECT_EQ(u.ram16(0xF806), u.ram16(0xF80A)) << "BSR pushed the address after it";
    EXPECT_EQ(u.ram16(0xF808), 0xFF7E) << "one word below the stack's top";
    EXPECT_NE(u.text.str().find("0 user 0034"), std::string::npos) << u.text.str();
}

TEST(UserMode, TrapaStacksCcrAndPcAndRteRestoresThem) {
    LOAD("user-trapa");
    u.run(1000);
    EXPECT_TRUE(u.ram8(0xF800) & kCcrI) << "the trap sets I in the handler";
    EXPECT_EQ(u.ram16(0xF802) >> 8, 0x01) << "stacked CCR: I = 0 and C = 1 as before the trap";
    EXPECT_EQ(u.ram16(0xF804), u.ram16(0xF80C)) << "stacked PC: the instruction after TRAPA";
    EXPECT_EQ(u.ram16(0xF806), 0xFF7C) << "two words: CCR and PC";
    EXPECT_EQ(u.ram8(0xF801), 0x01) << "RTE gave back the CCR";
}

TEST(UserMode, MaskedRequestsWaitAndTheLowerVectorIsTakenFirst) {
    LOAD("user-priority");
    u.run(40'000);
    EXPECT_EQ(u.log(0xF800, 3), "MAV") << "M: none taken while I = 1; then Timer A (19) before Timer V (22)";
    EXPECT_EQ(u.ram8(0xF803), Board::kUndefinedByte) << "each taken once, its source ended";
}

TEST(UserMode, ReceiveInterruptWakesTheSleepingCpuForEachByte) {
    LOAD("user-sci-rx");
    const h8::LineSettings host{9600, 8, 'N', 1};
    EXPECT_EQ(u.run(16'000'000), Board::Run::WaitingForHost) << "asleep with nothing to come: it waits";
    EXPECT_LT(u.board->now(), 16'000u) << "without running the idle time";
    const uint64_t frame = 10 * h8::kStatesPerSecond / 9600;
    uint64_t at = u.board->now();
    for (const char c : std::string("Hi!")) u.board->hostByte(uint8_t(c), host, at += frame);
    u.run(10 * frame);
    EXPECT_EQ(u.log(0xF800, 3), "Hi!");
    EXPECT_EQ(u.ram8(0xF803), Board::kUndefinedByte);
}

TEST(UserMode, WatchdogOverflowResetsThroughTheResetVectorWithWrstSet) {
    LOAD("user-watchdog");
    u.run(1000);
    EXPECT_EQ(u.ram8(0xF800) & 0x01, 0) << "WRST is 0 after a reset by the pin";
    u.run(16384 + 1000); // 256 counts of phi/64
    EXPECT_EQ(u.ram8(0xF800) & 0x01, 1) << "WRST: the last reset came from the watchdog";
    EXPECT_EQ(u.ram8(0xF801), uint8_t(Board::kUndefinedByte + 2))
        << "started twice; the internal reset kept RAM";
    EXPECT_NE(u.text.str().find(" wdt overflow\n"), std::string::npos);
    EXPECT_TRUE(u.board->violated()) << "a watchdog reset counts for exit status 4";
}

} // namespace
