// h8sim end to end, driven by a small host that speaks the boot protocol over the pty: the
// device path and link, the rate the chip takes bytes at, --once with the dump, resets from
// standard input and SIGHUP (and the lines that choose the mode), --load, the exit statuses,
// and the port left open to the next host by one that was killed.
#include "HostPort.h"
#include "support/Child.h"
#include "support/TempDir.h"
#include "support/Trace.h"

#include "target/WriteControlProgram.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace {

using linetest::HostPort;
using Bytes = std::vector<uint8_t>;

// A temporary directory for the link, the trace and the dump.
using Dir = h8test::TempDir;
using h8test::readText;

// Trace lines of one kind.
std::vector<std::string> traced(const std::string& tracePath, const std::string& kind) {
    return h8test::Trace::read(tracePath).fields(kind);
}

// h8sim as a child process, its standard input a pipe.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) : child_(withProgram(args), {}, true) {}

    // The first line of standard output (the pty's path), or "" if it did not come in time.
    std::string firstLine() { return child_.firstLine(h8test::Clock::now() + std::chrono::seconds(30)); }
    void writeStdin(const std::string& text) { child_.writeStdin(text); }
    void signal(int sig) { child_.signal(sig); }
    // Waits for the end; the exit status, or -1 if it did not end in time or was killed.
    int wait(int timeoutMs = 30000) {
        if (!child_.wait(h8test::Clock::now() + std::chrono::milliseconds(timeoutMs))) return -1;
        return child_.exitedNormally() ? child_.status() : -1;
    }
    const std::string& out() const { return child_.out(); }
    const std::string& err() const { return child_.err(); }

private:
    static std::vector<std::string> withProgram(const std::vector<std::string>& args) {
        std::vector<std::string> argv{H8SIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    h8test::Child child_;
};

// The host's side of the boot protocol.
class BootHost {
public:
    explicit BootHost(const std::string& path)
        : port_(std::make_unique<HostPort>(path, linetest::HostFormat{B19200, CS8})) {}

    std::optional<uint8_t> exchange(uint8_t byte, int waitMs = 5000) {
        port_->write({byte});
        const Bytes got = port_->read(1, waitMs);
        if (got.empty()) return std::nullopt;
        return got[0];
    }
    // 0x00 until the boot ROM answers 0x00; the answers to the other 0x00 still on the line
    // are read and dropped.
    bool sync() {
        for (int i = 0; i < 100; ++i) {
            port_->write({0x00});
            const Bytes got = port_->read(1, 20);
            if (!got.empty()) {
                port_->read(100, 200);
                return got[0] == 0x00;
            }
        }
        return false;
    }
    // Sync, 0x55/0xAA, the size and the program with their echoes; returns the erase result.
    std::optional<uint8_t> boot(const Bytes& program) {
        if (!sync() || exchange(0x55) != 0xAA) return std::nullopt;
        Bytes all{uint8_t(program.size() >> 8), uint8_t(program.size() & 0xFF)};
        all.insert(all.end(), program.begin(), program.end());
        for (const uint8_t b : all)
            if (exchange(b) != b) return std::nullopt;
        const Bytes erased = port_->read(1, 30000);
        if (erased.empty()) return std::nullopt;
        return erased[0];
    }
    // The writer's switch to the write phase: close and reopen at the new rate.
    void reopen(const std::string& path, speed_t speed) {
        port_.reset();
        port_ = std::make_unique<HostPort>(path, linetest::HostFormat{speed, CS8});
    }
    HostPort& port() { return *port_; }

private:
    std::unique_ptr<HostPort> port_;
};

Bytes writeControlProgram() { return Bytes(WriteControlProgram, WriteControlProgram + 480); }

TEST(H8sim, RefusesBadArgumentsWithUsageAndStatus2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--fast", "--realtime"},
        {"--fault", "no-such-fault"},
        {"--fault", "stuck=XYZ"},
        {"--erase-time", "soon"},
        {"--dump"},
        {"--once=yes"},
        {"--mode", "sideways"},
        {"--mode"},
        {"--load"},
    };
    for (const auto& args : cases) {
        SimProcess sim(args);
        EXPECT_EQ(sim.wait(), 2) << args[0];
        EXPECT_NE(sim.err().find("usage: h8sim"), std::string::npos) << sim.err();
    }
}

// --help wins over whatever else the line holds: the help on standard output, no board
// (no pty path first), status 0.
TEST(H8sim, HelpPrintsTheOptionsOnStandardOutputAndExits0) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},
        {"--fast", "--help"},
        {"--bogus", "--help"},
        {"--help", "--mode", "sideways"},
    };
    for (const auto& args : cases) {
        SimProcess sim(args);
        EXPECT_EQ(sim.wait(), 0) << args[0];
        EXPECT_EQ(sim.out().rfind("h8sim runs a simulated H8/3664 board", 0), 0u) << sim.out();
        for (const char* option : {"usage: h8sim", "--fault KIND[=ARG]", "--mode boot|user", "Exit status:"})
            EXPECT_NE(sim.out().find(option), std::string::npos) << option;
        EXPECT_EQ(sim.err(), "");
    }
}

// The boot ROM takes the host's bytes at 19200 bit/s, the rate it measured at the sync; a
// host that sends 0x55 at another rate gets no 0xAA. The link replaces a stale one and goes
// at exit.
TEST(H8sim, BootRomAnswersOnlyAtTheRateItSynchronisedTo) {
    const struct {
        speed_t rate;
        bool answered;
    } cases[] = {{B19200, true}, {B38400, false}, {B9600, false}};
    for (const auto& c : cases) {
        Dir dir;
        std::filesystem::create_symlink("/dev/pts/no-such-pty",
                                        dir.file("com1")); // stale, from an earlier run
        SimProcess sim({"--fast", "--link", dir.file("com1"), "--trace", dir.file("trace")});
        const std::string path = sim.firstLine();
        ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path << sim.err();
        EXPECT_EQ(std::filesystem::read_symlink(dir.file("com1")), path);

        BootHost host(dir.file("com1"));
        ASSERT_TRUE(host.sync()) << sim.err();
        host.port().set({c.rate, CS8});
        const auto answer = host.exchange(0x55, c.answered ? 5000 : 300);
        EXPECT_EQ(answer == std::optional<uint8_t>(0xAA), c.answered) << "rate code " << c.rate;

        sim.signal(SIGTERM);
        EXPECT_EQ(sim.wait(), 0) << sim.err();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.file("com1"))));
        EXPECT_FALSE(traced(dir.file("trace"), "rx").empty());
    }
}

// A whole session under --once: the write-control program answers 'S' only when the host has
// switched to 38400 bit/s (at 19200 it gets a wrong byte and refuses to start); either way
// the program stops, h8sim exits 0 by itself and leaves the erased flash in the dump.
TEST(H8sim, OnceEndsAfterTheProgramStopsAndDumpsTheFlash) {
    const struct {
        speed_t writeRate;
        bool started;
    } cases[] = {{B38400, true}, {B19200, false}};
    for (const auto& c : cases) {
        Dir dir;
        SimProcess sim({"--fast", "--once", "--erase-time", "5", "--link", dir.file("com1"), "--dump",
                        dir.file("flash"), "--trace", dir.file("trace")});
        ASSERT_FALSE(sim.firstLine().empty()) << sim.err();
        BootHost host(dir.file("com1"));
        ASSERT_EQ(host.boot(writeControlProgram()), 0xAA) << sim.err();
        host.reopen(dir.file("com1"), c.writeRate);
        const auto ready = host.exchange('S', c.started ? 5000 : 300);
        EXPECT_EQ(ready == std::optional<uint8_t>('D'), c.started);
        if (c.started) host.port().write({0xFF});

        EXPECT_EQ(sim.wait(), 0) << sim.err();
        const std::string flash = readText(dir.file("flash"));
        ASSERT_EQ(flash.size(), 0x8000u);
        EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](char b) { return uint8_t(b) == 0xFF; }));
        EXPECT_EQ(traced(dir.file("trace"), "stop").size(), 1u);
    }
}

// A boot ROM that halts (here on a failed erase) never started the write-control program:
// --once does not end h8sim then; it waits, like the chip, for a reset or a signal.
TEST(H8sim, OnceWaitsOnWhenTheBootRomHalts) {
    Dir dir;
    SimProcess sim({"--fast", "--once", "--erase-time", "5", "--fault", "erase-fail", "--link",
                    dir.file("com1"), "--dump", dir.file("flash")});
    ASSERT_FALSE(sim.firstLine().empty()) << sim.err();
    BootHost host(dir.file("com1"));
    ASSERT_EQ(host.boot(writeControlProgram()), 0xFF) << sim.err();
    EXPECT_EQ(sim.wait(300), -1) << "h8sim ended after the boot ROM halted";
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0) << sim.err();
    EXPECT_EQ(readText(dir.file("flash")).size(), 0x8000u);
}

// After the program stops the board stays stopped (the boot ROM does not answer) until a
// line on standard input or SIGHUP resets it into boot mode.
TEST(H8sim, StaysStoppedUntilAStdinLineOrSighupResetsIt) {
    const struct {
        const char* name;
        bool bySignal;
    } cases[] = {{"stdin line", false}, {"SIGHUP", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dir dir;
        SimProcess sim({"--fast", "--erase-time", "5", "--link", dir.file("com1")});
        ASSERT_FALSE(sim.firstLine().empty()) << sim.err();
        BootHost host(dir.file("com1"));
        ASSERT_EQ(host.boot(writeControlProgram()), 0xAA) << sim.err();
        host.reopen(dir.file("com1"), B38400);
        ASSERT_EQ(host.exchange('S'), 'D');
        host.port().write({0xFF}); // end: the program stops

        host.reopen(dir.file("com1"), B19200);
        EXPECT_EQ(host.exchange(0x00, 300), std::nullopt) << "a stopped board answered";
        if (c.bySignal) sim.signal(SIGHUP);
        else sim.writeStdin("\n");
        EXPECT_TRUE(host.sync()) << "no boot ROM after the reset";
        EXPECT_EQ(host.exchange(0x55), 0xAA);

        sim.signal(SIGINT);
        EXPECT_EQ(sim.wait(), 0) << sim.err();
    }
}

// A host killed while it held the port with the terminal's exclusive flag set leaves the port
// open to the next one, as a real port's last close would. A host of the test's, open before
// it (root passes the flag), has the boot ROM answer after the kill, so the board has served
// past the close, and reads the flag.
TEST(H8sim, AHostKilledHoldingThePortLeavesItOpenToTheNext) {
    SimProcess sim({"--fast"});
    const std::string path = sim.firstLine();
    ASSERT_FALSE(path.empty()) << sim.err();
    BootHost next(path);
    linetest::ExclusiveHost(path, linetest::ExclusiveHost::End::Kill).leave();
    ASSERT_TRUE(next.sync()) << sim.err();
    EXPECT_EQ(linetest::exclusiveFlag(next.port().fd()), 0);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0) << sim.err();
}

// --load reads an S-record file into the flash before the first reset; a file it cannot take
// ends h8sim with status 2 and says why.
TEST(H8sim, LoadRefusesAFileItCannotWriteIntoTheFlash) {
    const struct {
        const char* name;
        const char* text; // nullptr: no file at all
        const char* message;
    } cases[] = {
        {"missing", nullptr, "cannot read"},
        {"bad checksum", "S1050000003400\n", "checksum mismatch"},
        {"short record", "S1130000\n", "the length does not match the record"},
        {"not hex", "S105000Z003496\n", "not hexadecimal"},
        {"outside the flash", "S1058000003446\n", "outside the 32 KB flash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dir dir;
        const std::string mot = dir.file("image.mot");
        if (c.text) std::ofstream(mot) << c.text;
        SimProcess sim({"--fast", "--mode", "user", "--load", mot});
        EXPECT_EQ(sim.wait(), 2);
        EXPECT_NE(sim.err().find(c.message), std::string::npos) << sim.err();
    }
}

// Standard-input lines move the mode jumper: `user` resets into the program in the flash
// (here one that sets SCI3 to 9600 bit/s and sends 'U' forever), `boot` back into the boot
// ROM; another line resets in the mode the board is in and is named on standard error.
TEST(H8sim, StdinLinesUserAndBootResetIntoThatMode) {
    Dir dir;
    // Vector H'0034; mov.b #51,r0l / mov.b r0l,@BRR3 / mov.b #0x20,r0l / mov.b r0l,@SCR3 /
    // bset #1,@PMR1 / loop: btst #7,@SSR3 / beq loop / mov.b #'U',r0l / mov.b r0l,@TDR3 /
    // bra loop
    std::ofstream(dir.file("u.mot")) << "S10500000034C6\n"
                                        "S1130034F83338A9F82038AA7FE070107EAC7370C6\n"
                                        "S10B004447FAF85538AB40F40B\n"
                                        "S9030034C8\n";
    SimProcess sim({"--fast", "--load", dir.file("u.mot"), "--link", dir.file("com1")});
    ASSERT_FALSE(sim.firstLine().empty()) << sim.err();
    BootHost host(dir.file("com1"));
    EXPECT_TRUE(host.sync()) << "--load without --mode user: the board starts in boot mode";
    host.reopen(dir.file("com1"), B9600);
    sim.writeStdin("user\n");
    const Bytes sent = host.port().read(4, 2000);
    EXPECT_EQ(sent, Bytes(4, 'U'));
    sim.writeStdin("sideways\n"); // resets in user mode, with a note
    EXPECT_EQ(host.port().read(2, 2000), Bytes(2, 'U'));
    sim.writeStdin("boot\n");
    host.reopen(dir.file("com1"), B19200);
    host.port().read(SIZE_MAX, 300); // all that was still on its way from the program
    EXPECT_TRUE(host.sync()) << "no boot ROM after `boot`";
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait(), 0) << sim.err();
    EXPECT_NE(sim.err().find("'sideways' is not user or boot"), std::string::npos) << sim.err();
}

// A program that starts with an undefined instruction (H'0001): the trace records it, the
// CPU halts, and h8sim --once ends with status 4.
TEST(H8sim, ExitsWith4WhenTheChipRanAnUndefinedInstruction) {
    Dir dir;
    SimProcess sim(
        {"--fast", "--once", "--erase-time", "5", "--link", dir.file("com1"), "--trace", dir.file("trace")});
    ASSERT_FALSE(sim.firstLine().empty()) << sim.err();
    BootHost host(dir.file("com1"));
    Bytes program(480, 0x00);
    program[1] = 0x01;
    ASSERT_EQ(host.boot(program), 0xAA) << sim.err();
    EXPECT_EQ(sim.wait(), 4) << sim.err();
    EXPECT_EQ(traced(dir.file("trace"), "illegal").size(), 1u);
}

} // namespace
