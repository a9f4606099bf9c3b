// h8prog-cli against simulated boards (h8sim) named by device path: the host's own trace
// against what the boards received, several boards at once, a board that goes away, and
// an interrupt that ends every transfer.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Image.h"
#include "Session.h"
#include "app/Unit1.h"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::Clock;

// Every byte of the host's trace lines of `kind` ("tx" or "rx"), in order; the other lines
// in `others` ("open PATH RATE", "close").
std::vector<std::uint8_t> HostBytes(const std::string& path, const std::string& kind,
                                    std::vector<std::string>* others = nullptr) {
    std::vector<std::uint8_t> bytes;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string time, k;
        words >> time >> k;
        if (k == kind) {
            for (std::string b; words >> b;)
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
        } else if (others && k != "tx" && k != "rx") {
            std::string rest;
            std::getline(words, rest);
            others->push_back(k + rest);
        }
    }
    return bytes;
}

// A three-block image with a blank block between (the walk skips it).
std::vector<e2e::Record> Records() {
    std::vector<e2e::Record> rs;
    for (std::uint32_t at : {0x0000u, 0x0080u, 0x0180u}) {
        e2e::Record r{1, at, {}};
        for (std::uint32_t k = 0; k < 128; ++k)
            r.data.push_back(static_cast<std::uint8_t>((at >> 7) * 31 + k * 7));
        rs.push_back(r);
    }
    return rs;
}

// The per-port trace name the README gives: FILE.PORT with the port's leading '/' dropped
// and every other '/' made '_'.
std::string TraceOf(const std::string& trace, std::string port) {
    port.erase(0, port.find_first_not_of('/'));
    std::replace(port.begin(), port.end(), '/', '_');
    return trace + "." + port;
}

std::unique_ptr<Child> Cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{e2e::cliPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    // COM1 leads nowhere: a device path must be opened as itself.
    return std::make_unique<Child>(argv, std::vector<std::string>{"COM1=/nonexistent/com1",
                                                                  "QT_QPA_PLATFORM=offscreen",
                                                                  "QT_LOGGING_RULES=default.warning=false"});
}

TEST(DevicePath, HostTraceHoldsExactlyWhatTheBoardReceived) {
    e2e::TempDir dir;
    dir.write("image.mot", e2e::motText(Records()));
    auto sim = e2e::startSim(dir, {}, true);
    ASSERT_TRUE(sim->running()) << e2e::describe(*sim);
    const std::string port = dir.file("com1"), host = dir.file("host.trace");
    auto cli = Cli({"--port", port, "--trace", host, "--timeout", "20", dir.file("image.mot")});
    ASSERT_TRUE(Child::waitAll({cli.get(), sim.get()}, Clock::now() + 120s)) << e2e::describe(*cli);
    EXPECT_EQ(cli->status(), 0) << e2e::describe(*cli);

    const e2e::Trace board = e2e::Trace::read(dir.file("trace"));
    std::vector<std::string> others;
    const auto sent = HostBytes(host, "tx", &others);
    EXPECT_EQ(sent, board.received()) << e2e::hexBytes(sent) << "\n" << e2e::hexBytes(board.received());
    EXPECT_EQ(HostBytes(host, "rx"), board.sent());
    const std::vector<std::string> expected{" " + port + " 19200", "", " " + port + " 38400", ""};
    ASSERT_EQ(others.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(others[i], (i % 2 ? "close" : "open") + expected[i]);
    EXPECT_EQ(e2e::readFile(dir.file("flash.bin")), e2e::Image::from(Records()).flash());
    // The last line shows the write phase complete: the walk visits the blocks from 0 up to
    // ImageEnd (0x200, the highest byte 0x1FF rounded up), five of them.
    EXPECT_NE(cli->out().find("state 0  " + std::string(msg::WriteDone) + "  [####################]  5/5\n"),
              std::string::npos)
        << cli->out();
}

TEST(DevicePath, RefusedOrUnreadableFileNeverOpensThePort) {
    e2e::TempDir dir;
    std::filesystem::create_directory(dir.file("folder.mot"));
    auto sim = e2e::startSim(dir, {}, true);
    ASSERT_TRUE(sim->running()) << e2e::describe(*sim);
    for (const std::string& file : {dir.file("folder.mot"), dir.file("missing.mot")}) {
        SCOPED_TRACE(file);
        auto cli = Cli({"--port", dir.file("com1"), file});
        ASSERT_TRUE(Child::waitAll({cli.get()}, Clock::now() + 60s));
        EXPECT_EQ(cli->status(), 2);
        EXPECT_NE(cli->err().find(file), std::string::npos) << cli->err();
    }
    sim->signal(SIGTERM);
    ASSERT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 30s));
    EXPECT_EQ(e2e::Trace::read(dir.file("trace")).received().size(), 0u);
}

// The board goes away (h8sim killed, as an unplugged adapter) in the boot phase and in the
// write phase: the program says so, naming the device, and ends with 2 at once rather than
// at its time-out (10 s). h8sim runs in real time here, so that each phase lasts long enough
// (the download about half a second, the write phase of a full flash about nine).
TEST(DevicePath, BoardGoneEndsAtOnceNamingTheDevice) {
    std::vector<e2e::Record> full;
    for (std::uint32_t at = 0; at < 0x8000; at += 0x80) {
        e2e::Record r{1, at, {}};
        for (std::uint32_t k = 0; k < 128; ++k) r.data.push_back(static_cast<std::uint8_t>(at + k * 3));
        full.push_back(r);
    }
    for (const char* phase : {"state 9", "state 101"}) {
        SCOPED_TRACE(phase);
        e2e::TempDir dir;
        dir.write("image.mot", e2e::motText(full));
        const std::string port = dir.file("com1");
        Child sim({e2e::simPath(), "--realtime", "--link", port});
        ASSERT_FALSE(sim.firstLine(Clock::now() + 30s).empty()) << e2e::describe(sim);
        auto cli = Cli({"--port", port, "--timeout", "10", dir.file("image.mot")});
        const auto inPhase = [&] { return cli->out().find(phase) != std::string::npos; };
        ASSERT_TRUE(Child::pumpUntil({cli.get()}, Clock::now() + 60s, inPhase)) << e2e::describe(*cli);
        sim.signal(SIGKILL);
        const auto killed = Clock::now();
        ASSERT_TRUE(Child::waitAll({cli.get(), &sim}, Clock::now() + 30s)) << e2e::describe(*cli);
        // Generous against a loaded machine, far below the time-out.
        EXPECT_LT(Clock::now() - killed, 5s);
        EXPECT_EQ(cli->status(), 2) << e2e::describe(*cli);
        EXPECT_NE(cli->err().find(port), std::string::npos) << cli->err();
    }
}

// Four boards at once, each its own h8sim; `stuck` names the board (0-3) whose flash keeps
// a bit from programming, or -1.
void FourBoards(int stuck) {
    const auto records = Records();
    e2e::TempDir mine;
    mine.write("image.mot", e2e::motText(records));
    std::vector<std::unique_ptr<e2e::TempDir>> dirs;
    std::vector<std::unique_ptr<Child>> sims;
    std::vector<std::string> args;
    for (int i = 0; i < 4; ++i) {
        dirs.push_back(std::make_unique<e2e::TempDir>());
        sims.push_back(e2e::startSim(
            *dirs.back(), i == stuck ? std::vector<std::string>{"stuck=0085:01"} : std::vector<std::string>{},
            true));
        ASSERT_TRUE(sims.back()->running()) << e2e::describe(*sims.back());
        args.insert(args.end(), {"--port", dirs.back()->file("com1")});
    }
    const std::string host = mine.file("host.trace");
    args.insert(args.end(), {"--trace", host, "--timeout", "20", mine.file("image.mot")});
    auto cli = Cli(args);
    std::vector<Child*> all{cli.get()};
    for (auto& s : sims) all.push_back(s.get());
    ASSERT_TRUE(Child::waitAll(all, Clock::now() + 300s)) << e2e::describe(*cli);
    EXPECT_EQ(cli->status(), stuck < 0 ? 0 : 1) << e2e::describe(*cli);

    const auto flash = e2e::Image::from(records).flash();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::string port = dirs[i]->file("com1");
        const e2e::Trace board = e2e::Trace::read(dirs[i]->file("trace"));
        EXPECT_EQ(HostBytes(TraceOf(host, port), "tx"), board.received());
        if (i != stuck) {
            EXPECT_EQ(e2e::readFile(dirs[i]->file("flash.bin")), flash);
        }
        // The summary's row of this port: port, result, time, message.
        const auto row = cli->out().find("\n" + port + "  ");
        ASSERT_NE(row, std::string::npos) << cli->out();
        const std::string line = cli->out().substr(row + 1, cli->out().find('\n', row + 1) - row - 1);
        EXPECT_NE(line.find(i == stuck ? "  failed  " : "  written  "), std::string::npos) << line;
        EXPECT_NE(
            line.find(i == stuck ? e2e::summarised(msg::WriteFailed('F')) : e2e::summarised(msg::WriteDone)),
            std::string::npos)
            << line;
    }
}

TEST(SeveralPorts, FourBoardsAllExact) { FourBoards(-1); }
TEST(SeveralPorts, OneStuckBoardFailsAloneAndIsNamed) { FourBoards(2); }

TEST(SeveralPorts, InterruptEndsEveryTransfer) {
    e2e::TempDir mine;
    mine.write("image.mot", e2e::motText(Records()));
    std::vector<std::unique_ptr<e2e::TempDir>> dirs;
    std::vector<std::unique_ptr<Child>> sims;
    std::vector<std::string> args;
    for (int i = 0; i < 2; ++i) {
        dirs.push_back(std::make_unique<e2e::TempDir>());
        // No chip answers: the host syncs until it is stopped.
        sims.push_back(e2e::startSim(*dirs.back(), {"silent"}, false));
        ASSERT_TRUE(sims.back()->running());
        args.insert(args.end(), {"--port", dirs.back()->file("com1")});
    }
    args.insert(args.end(), {"--timeout", "60", mine.file("image.mot")});
    auto cli = Cli(args);
    const auto syncing = [&] {
        for (auto& d : dirs)
            if (cli->out().find(d->file("com1") + ": state 1") == std::string::npos) return false;
        return true;
    };
    ASSERT_TRUE(Child::pumpUntil({cli.get()}, Clock::now() + 60s, syncing)) << e2e::describe(*cli);
    cli->signal(SIGTERM);
    // Each transfer closes its port and its process ends; the bound only keeps a hang from
    // stopping the suite.
    ASSERT_TRUE(Child::waitAll({cli.get()}, Clock::now() + 30s)) << e2e::describe(*cli);
    EXPECT_EQ(cli->status(), 128 + SIGTERM) << e2e::describe(*cli);
    for (auto& d : dirs) {
        const auto row = cli->out().find("\n" + d->file("com1") + "  interrupted");
        EXPECT_NE(row, std::string::npos) << cli->out();
    }
    for (auto& s : sims) s->signal(SIGTERM);
}

} // namespace
