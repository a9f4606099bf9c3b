// The shared test support itself: a child's outputs, status and bounded wait, its process
// group killed at the end; the pty pair; the temporary folder; the trace reader.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/Child.h"
#include "support/Pty.h"
#include "support/TempDir.h"
#include "support/Trace.h"

namespace h8test {
namespace {

using namespace std::chrono_literals;

TEST(Child, CollectsBothOutputsAndTheStatusWithItsStdinAndEnvironment) {
    Child sh({"/bin/sh", "-c", "read x; echo \"$x $H8_X\"; echo oops >&2; exit 3"}, {"H8_X=set"}, true);
    sh.writeStdin("line\n");
    ASSERT_TRUE(sh.wait(Clock::now() + 30s)) << describe(sh);
    EXPECT_TRUE(sh.exitedNormally());
    EXPECT_EQ(sh.status(), 3);
    EXPECT_EQ(sh.out(), "line set\n");
    EXPECT_EQ(sh.err(), "oops\n");
}

TEST(Child, AWaitEndsAtItsDeadlineAndASignalEndsTheChild) {
    Child cat({"/bin/cat"}, {}, true);
    EXPECT_FALSE(cat.wait(Clock::now() + 50ms));
    EXPECT_TRUE(cat.running());
    cat.signal(SIGTERM);
    ASSERT_TRUE(cat.wait(Clock::now() + 30s));
    EXPECT_TRUE(cat.killedBy(SIGTERM));
}

TEST(Child, AProgramThatCannotStartEndsWith127) {
    Child none({"/nonexistent/program"});
    ASSERT_TRUE(none.wait(Clock::now() + 30s));
    EXPECT_TRUE(none.exitedNormally());
    EXPECT_EQ(none.status(), 127);
}

// What the child started goes with it: the group is killed when the Child goes.
TEST(Child, ItsProcessGroupIsKilledAtTheEnd) {
    auto sh = std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", "sleep 1000 & echo $!; wait"},
                                      std::vector<std::string>{}, true);
    const std::string line = sh->firstLine(Clock::now() + 30s);
    ASSERT_FALSE(line.empty()) << describe(*sh);
    const int grandchild = ::pidfd_open(std::stoi(line), 0);
    ASSERT_GE(grandchild, 0);
    sh.reset();
    pollfd p{grandchild, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 30'000), 1) << "the background sleep outlived its group";
    ::close(grandchild);
}

TEST(Pty, BytesPassBothWaysUnchangedAndAHangUpEndsTheSlavesReads) {
    Pty pty;
    const int slave = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const std::vector<uint8_t> bytes{0x00, '\r', '\n', 0x03, 0x7F, 0xFF};
    pty.write(bytes);
    std::vector<uint8_t> got(bytes.size());
    size_t n = 0;
    while (n < got.size()) {
        const ssize_t r = ::read(slave, got.data() + n, got.size() - n);
        ASSERT_GT(r, 0);
        n += size_t(r);
    }
    EXPECT_EQ(got, bytes);
    ASSERT_EQ(::write(slave, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    EXPECT_EQ(pty.read(bytes.size()), bytes);
    EXPECT_EQ(pty.readByte(50ms), -1);
    pty.hangUp();
    uint8_t b;
    EXPECT_LE(::read(slave, &b, 1), 0);
    ::close(slave);
}

TEST(TempDir, HoldsFilesAndGoesWithThem) {
    std::string path;
    {
        const TempDir dir("h8support");
        path = dir.path();
        EXPECT_EQ(dir.write("b", "text"), path + "/b");
        EXPECT_EQ(dir.read("b"), "text");
        EXPECT_EQ(dir.read("missing"), "");
        std::filesystem::create_directory(dir.file("a"));
        dir.write("a/c", "more");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Trace, ReadsEventsFieldsAndTheBytesOnTheLine) {
    const Trace t = Trace::parse("10 rx 55\n"
                                 "not a line\n"
                                 "20 tx AA\n"
                                 "30 erase ok 1.5ms\n"
                                 "40 rx 0F\n"
                                 "50 stop\n");
    ASSERT_EQ(t.events.size(), 5u);
    EXPECT_EQ(t.events[2].states, 30u);
    EXPECT_EQ(t.received(), (std::vector<uint8_t>{0x55, 0x0F}));
    EXPECT_EQ(t.sent(), std::vector<uint8_t>{0xAA});
    EXPECT_EQ(t.count("rx"), 2u);
    EXPECT_EQ(t.fields("erase"), std::vector<std::string>{"ok 1.5ms"});
    EXPECT_EQ(t.fields("stop"), std::vector<std::string>{""});
    EXPECT_EQ(t.lines("erase"), std::vector<std::string>{"30 erase ok 1.5ms"});
    EXPECT_EQ(hexBytes({0x00, 0xAB}), "00 AB (2 bytes)");
}

} // namespace
} // namespace h8test
