// The line over a real pseudo-terminal, with a fake board that echoes: bytes both ways, the
// host's settings as the board receives them, stop-bit times one frame apart, the host's
// close and reopen, no busy waiting while idle, stops, drops and resets, and the terminal's
// exclusive flag that a host leaves behind.
#include "FakeBoard.h"
#include "HostPort.h"

#include "sim/line/Line.h"
#include "sim/line/Pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using h8::LineSettings;
using h8::Pacing;
using linetest::ExclusiveHost;
using linetest::FakeBoard;
using linetest::HostFormat;
using linetest::HostPort;

class Rig {
public:
    explicit Rig(Pacing pacing) : line(pty, board, pacing), kick_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Rig() { ::close(kick_); }

    // Serves until the chip stops; false if the line returned for anything else.
    bool serveUntilStopped() { return line.serve({}).stopped; }

    // Serves until the line has read what the host wrote and the board has dealt with it.
    // A pty hands the host's bytes to the master side from a kernel work queue, so wait
    // for them to show before asking the line to look.
    void serveWhatHostWrote() {
        pollfd p{pty.master(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the host's bytes never reached the master";
        for (int i = 0; i < 10000 && (i == 0 || !board.idle()); ++i) serveOnce();
        ASSERT_TRUE(board.idle());
    }

    // One pass of the line: a kick that is already waiting makes it return.
    h8::Line::Wake serveOnce() {
        const uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(kick_, &one, sizeof one);
        const int fds[] = {kick_};
        const auto wake = line.serve(fds);
        uint64_t count;
        [[maybe_unused]] auto r = ::read(kick_, &count, sizeof count);
        return wake;
    }
    int kick() const { return kick_; }

    h8::Pty pty;
    FakeBoard board;
    h8::Line line;

private:
    int kick_;
};

std::vector<uint8_t> bytesOf(const std::vector<linetest::Received>& received) {
    std::vector<uint8_t> bytes;
    for (const auto& r : received) bytes.push_back(r.byte);
    return bytes;
}

struct FormatCase {
    const char* name;
    HostFormat host;
    LineSettings seen;
    uint64_t frame; // states per byte at 16 MHz
};

// What the host sets and what the board is told. A Linux pty forces CS8 and drops PARENB
// on every tcsetattr, so 7E1 reaches the board as 8N1; odd parity survives through PARODD.
const FormatCase kFormats[] = {
    {"boot rate", {B19200, CS8}, {19200, 8, 'N', 1}, 8333},                    // 10 bits
    {"write rate", {B38400, CS8}, {38400, 8, 'N', 1}, 4166},                   // 10 bits
    {"two stop bits", {B9600, CS8 | CSTOPB}, {9600, 8, 'N', 2}, 18333},        // 11 bits
    {"odd parity", {B19200, CS8 | PARENB | PARODD}, {19200, 8, 'O', 1}, 9166}, // 11 bits
    {"7E1 seen as 8N1", {B38400, CS7 | PARENB}, {38400, 8, 'N', 1}, 4166},
    // Rates without a B-constant, set through termios2 as the writer's faster write phase does.
    {"250000 (BOTHER)", {B38400, CS8, 250000}, {250000, 8, 'N', 1}, 640},
    {"62500 (BOTHER)", {B38400, CS8, 62500}, {62500, 8, 'N', 1}, 2560},
    {"500000", {B500000, CS8}, {500000, 8, 'N', 1}, 320},
};

class LineFormats : public ::testing::TestWithParam<Pacing> {};

// A burst from the host reaches the board byte by byte, with the settings the host set, each
// stop bit one frame after the one before, and every echo comes back in order.
TEST_P(LineFormats, BurstsReachTheBoardWithTheHostsSettingsAndComeBack) {
    for (const auto& c : kFormats) {
        SCOPED_TRACE(c.name);
        Rig rig(GetParam());
        HostPort host(rig.pty.path(), c.host);
        const std::vector<uint8_t> withStop{0x00, 0x55, 0xAA, 0x01, 0xE0, 0x7F, 0xFF}; // 0xFF: the fake stops
        const std::vector<uint8_t> sent(withStop.begin(), withStop.end() - 1);
        host.write(withStop);
        ASSERT_TRUE(rig.serveUntilStopped());

        ASSERT_EQ(bytesOf(rig.board.received), withStop);
        for (size_t i = 0; i < rig.board.received.size(); ++i) {
            const auto& r = rig.board.received[i];
            EXPECT_EQ(r.settings, c.seen) << "byte " << i;
            if (i > 0) {
                EXPECT_EQ(r.at - rig.board.received[i - 1].at, c.frame) << "byte " << i;
            }
        }
        EXPECT_FALSE(rig.board.pastTimes);
        EXPECT_EQ(host.read(sent.size()), sent);
    }
}

INSTANTIATE_TEST_SUITE_P(Pacings, LineFormats, ::testing::Values(Pacing::Fast, Pacing::Realtime),
                         [](const auto& info) { return info.param == Pacing::Fast ? "Fast" : "Realtime"; });

// In real time the chip's clock runs with the wall clock: a byte written 50 ms after another
// reaches the board at least 50 ms of states later. In fast mode the board's idle time is
// skipped, and the second byte follows the first as soon as the line allows.
TEST(Line, RealTimeTiesEmulatedTimeToTheWallClockAndFastModeDoesNot) {
    constexpr uint64_t k50ms = h8::kStatesPerSecond / 20;
    for (const Pacing pacing : {Pacing::Realtime, Pacing::Fast}) {
        Rig rig(pacing);
        HostPort host(rig.pty.path(), {B19200, CS8});
        host.write({0x01});
        rig.serveWhatHostWrote();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host.write({0x02});
        rig.serveWhatHostWrote();
        ASSERT_EQ(rig.board.received.size(), 2u);
        const uint64_t gap = rig.board.received[1].at - rig.board.received[0].at;
        if (pacing == Pacing::Realtime) EXPECT_GE(gap, k50ms);
        else EXPECT_LT(gap, k50ms);
    }
}

// In real time each byte of the chip reaches the host no earlier than the wall time at which
// its stop bit ends, and in the order sent, also while the host's next byte is on the line
// (each echo of a burst runs alongside the host's following byte) and when the chip's bytes
// come one at a time with idle line between. The line's clock starts when it is made, so a
// reading of the clock taken before that can only make the bound too lenient, never too strict.
TEST(Line, RealTimeWritesTheChipsBytesInOrderNeverBeforeTheirStopBitEnds) {
    using Clock = std::chrono::steady_clock;
    const auto before = Clock::now();
    Rig rig(Pacing::Realtime);
    HostPort host(rig.pty.path(), {B19200, CS8});
    const std::vector<uint8_t> burst{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    const std::vector<uint8_t> single{0x20, 0x21, 0x22};
    std::vector<uint8_t> expected = burst;
    expected.insert(expected.end(), single.begin(), single.end());

    // The reader is the host's side: it stamps each byte as it is read.
    std::vector<std::pair<uint8_t, Clock::time_point>> arrived;
    std::atomic<size_t> count{0};
    std::thread reader([&] {
        while (arrived.size() < expected.size()) {
            const auto got = host.read(1);
            if (got.empty()) return;
            arrived.push_back({got[0], Clock::now()});
            ++count;
        }
    });
    // Serves until the host has read `n` bytes; the chip's bytes leave only when they are due.
    auto serveUntilArrived = [&](size_t n) {
        const auto bound = Clock::now() + std::chrono::seconds(5);
        while (count.load() < n && Clock::now() < bound) rig.serveOnce();
    };
    host.write(burst);
    serveUntilArrived(burst.size());
    for (const uint8_t b : single) {
        host.write({b});
        serveUntilArrived(count.load() + 1);
    }
    reader.join();

    ASSERT_EQ(arrived.size(), expected.size());
    ASSERT_EQ(rig.board.transmitted.size(), expected.size());
    const uint64_t frame = h8::frameStates({19200, 8, 'N', 1});
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(arrived[i].first, expected[i]);
        const auto stopBitEnd =
            before + std::chrono::nanoseconds(rig.board.transmitted[i].second * 1000 / 16);
        EXPECT_GE(arrived[i].second, stopBitEnd) << "the chip's byte reached the host early";
        // In the burst, the host's next byte starts before this echo's stop bit ends.
        if (i + 1 < burst.size()) {
            EXPECT_LT(rig.board.received[i + 1].at - frame, rig.board.transmitted[i].second);
        }
    }
}

// The host closes the port and reopens it at another rate, as the writer does between the
// boot phase and the write phase, and again; the line keeps serving, and every byte carries
// the rate of the open it was written under.
TEST(Line, SurvivesTheHostClosingAndReopeningAtAnotherRate) {
    Rig rig(Pacing::Fast);
    const struct {
        speed_t speed;
        std::vector<uint8_t> bytes;
        uint32_t bps;
    } opens[] = {
        {B19200, {0x00, 0x00}, 19200},
        {B38400, {'S'}, 38400},
        {B19200, {0x55}, 19200},
        {B38400, {'D', 'D'}, 38400},
    };
    std::vector<uint32_t> expected;
    for (const auto& o : opens) {
        HostPort host(rig.pty.path(), {o.speed, CS8});
        host.write(o.bytes);
        rig.serveWhatHostWrote();
        EXPECT_EQ(host.read(o.bytes.size()), o.bytes) << "echo after reopening at " << o.bps;
        expected.insert(expected.end(), o.bytes.size(), o.bps);
    }
    std::vector<uint32_t> seen;
    for (const auto& r : rig.board.received) seen.push_back(r.settings.bps);
    EXPECT_EQ(seen, expected);
}

// While the board waits for the host, the line waits in poll: the board is run once when the
// line starts serving and once when it is woken, however long the idle time in between, and
// also when the host has closed the port and left it closed.
TEST(Line, WaitsWithoutRunningTheBoardWhileTheHostIsSilent) {
    for (const Pacing pacing : {Pacing::Fast, Pacing::Realtime}) {
        Rig rig(pacing);
        { HostPort gone(rig.pty.path(), {B19200, CS8}); }
        std::thread server([&] {
            const int fds[] = {rig.kick()};
            rig.line.serve(fds);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t one = 1;
        ASSERT_EQ(::write(rig.kick(), &one, sizeof one), 8);
        server.join();
        EXPECT_LE(rig.board.runCalls.load(), 2) << (pacing == Pacing::Fast ? "fast" : "realtime");
    }
}

// A stop is reported once, after the byte the chip was still sending has reached the host;
// what the host sends while the chip is stopped is dropped; a reset lets it run again.
TEST(Line, ReportsAStopAfterTheLastByteAndRunsAgainAfterAReset) {
    Rig rig(Pacing::Fast);
    HostPort host(rig.pty.path(), {B19200, CS8});
    host.write({0x11, 0xFE});
    ASSERT_TRUE(rig.serveUntilStopped());
    EXPECT_EQ(host.read(2, 1000), (std::vector<uint8_t>{0x11, 'F'}));
    EXPECT_TRUE(rig.line.stopped());

    host.write({0x22});
    rig.serveWhatHostWrote();
    EXPECT_EQ(rig.line.hostBytesDropped(), 1u);
    EXPECT_FALSE(rig.serveOnce().stopped) << "a stop reported twice";

    rig.line.reset();
    EXPECT_EQ(rig.board.resets, 1);
    host.write({0x33, 0xFF});
    ASSERT_TRUE(rig.serveUntilStopped());
    EXPECT_EQ(bytesOf(rig.board.received), (std::vector<uint8_t>{0x11, 0xFE, 0x33, 0xFF}));
    EXPECT_EQ(host.read(1, 1000), (std::vector<uint8_t>{0x33}));
}

// A host that set the terminal's exclusive flag and went without clearing it leaves the port
// open to the next one, as the last close of a real port does, whether the chip waits for the
// host or has stopped; while the host holds the port the flag stands. The flag is read through
// a descriptor of the test's, opened before the host's.
TEST(Line, TheHostsCloseClearsTheTerminalsExclusiveFlag) {
    const struct {
        const char* name;
        ExclusiveHost::End end;
        bool stopped;
    } cases[] = {
        {"closed with the flag set, the chip waiting", ExclusiveHost::End::Close, false},
        {"killed, the chip waiting", ExclusiveHost::End::Kill, false},
        {"closed with the flag set, the chip stopped", ExclusiveHost::End::Close, true},
        {"killed, the chip stopped", ExclusiveHost::End::Kill, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(Pacing::Fast);
        if (c.stopped) {
            HostPort earlier(rig.pty.path(), {B19200, CS8});
            earlier.write({0xFF});
            ASSERT_TRUE(rig.serveUntilStopped());
        }
        const int look = ::open(rig.pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(look, 0);
        ExclusiveHost host(rig.pty.path(), c.end);
        rig.serveOnce();
        EXPECT_EQ(linetest::exclusiveFlag(look), 1) << "cleared while the host holds the port";
        host.leave();
        rig.serveOnce();
        EXPECT_EQ(linetest::exclusiveFlag(look), 0);
        EXPECT_EQ(rig.line.stopped(), c.stopped);
        ::close(look);
    }
}

// The writer clears its flag, closes and opens again at once with the flag set, to change the
// rate: a close the line takes only after that open must leave the new flag alone.
TEST(Line, AHostThatReopensBeforeTheLineLooksKeepsItsFlag) {
    Rig rig(Pacing::Fast);
    const auto hold = [&] {
        const int fd = ::open(rig.pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(::ioctl(fd, TIOCEXCL), 0);
        return fd;
    };
    const int first = hold();
    rig.serveOnce();
    EXPECT_EQ(::ioctl(first, TIOCNXCL), 0);
    ::close(first);
    const int second = hold();
    rig.serveOnce();
    EXPECT_EQ(linetest::exclusiveFlag(second), 1);
    ::close(second);
    rig.serveOnce();
    const int look = ::open(rig.pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(linetest::exclusiveFlag(look), 0) << "left set by a host that has gone";
    ::close(look);
}

} // namespace
