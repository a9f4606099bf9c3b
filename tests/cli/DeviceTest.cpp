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
    EXPECT_NE(cli->out().find("state 0   書き込み完了   [####################]  5/5\n"), std::string::npos)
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

} // namespace
