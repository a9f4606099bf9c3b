// The board's second life: after h8prog-cli has written an example into h8sim, a reset into
// user mode runs it from the flash. hello.mot's line arrives on the pseudo-terminal, each byte
// one 9600 bit/s frame after the last; blink.mot's pin changes every 250 ms of emulated time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>

#include "Session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kExamples = H8_EXAMPLES_DIR;
constexpr double kStatesPerUs = 16;

// The host's end of the line at 9600 bit/s 8N1, raw.
class HostLine {
public:
    explicit HostLine(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios t{};
        if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return;
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~HostLine() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() const { return fd_ >= 0; }
    // Reads until `text` ends with `end` or the deadline passes.
    std::string readUntil(const std::string& end, Clock::time_point deadline) {
        std::string text;
        while (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) text.append(buf, size_t(n));
        }
        return text;
    }

private:
    int fd_;
};

// The states of the trace's `tx` events from the last `user` start on.
std::vector<uint64_t> txSinceUserStart(const Trace& trace) {
    std::vector<uint64_t> at;
    for (const auto& e : trace.events) {
        if (e.kind == "user") at.clear();
        if (e.kind == "tx") at.push_back(e.states);
    }
    return at;
}

TEST(UserMode, WrittenHelloSendsItsLineAt9600AfterAResetIntoUserMode) {
    TempDir dir;
    auto sim = startSim(dir, {}, false, true);
    ASSERT_TRUE(sim->running()) << describe(*sim);
    Child cli(
        {cliPath(), "--timeout", "5", kExamples + "/hello.mot"},
        {"COM1=" + dir.file("com1"), "QT_QPA_PLATFORM=offscreen", "QT_LOGGING_RULES=default.warning=false"});
    ASSERT_TRUE(Child::waitAll({&cli}, Clock::now() + 300s)) << describe(cli);
    ASSERT_TRUE(cli.exitedNormally() && cli.status() == 0) << describe(cli);

    HostLine host(dir.file("com1"));
    ASSERT_TRUE(host.open());
    const std::string line = "Hello from the H8/3664\r\n";
    sim->writeStdin("user\n"); // the mode jumper to user, then reset
    EXPECT_EQ(host.readUntil(line, Clock::now() + 20s), line);
    sim->signal(SIGHUP); // reset again, in the mode it is in
    EXPECT_EQ(host.readUntil(line, Clock::now() + 20s), line) << "SIGHUP resets into user mode again";
    sim->signal(SIGTERM);
    ASSERT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 60s));
    EXPECT_EQ(sim->status(), 0) << describe(*sim);

    const Trace trace = Trace::read(dir.file("trace"));
    EXPECT_EQ(trace.count("user"), 2u);
    const auto tx = txSinceUserStart(trace);
    ASSERT_EQ(tx.size(), line.size());
    // One 10-bit frame after another at BRR3 = 51: 16 MHz / (32 x 52) = 9615 bit/s, 0.16 % off
    // 9600 and inside the receiver's margin.
    for (size_t i = 1; i < tx.size(); ++i) {
        const double bps = 10 * 16e6 / double(tx[i] - tx[i - 1]);
        EXPECT_NEAR(bps, 9600, 9600 * 0.005) << "byte " << i;
    }
}

// The pin lines of P80 in the trace of blink.mot run in fast mode for `run` of wall time.
std::vector<std::pair<uint64_t, std::string>> blinkPins(std::chrono::milliseconds run) {
    TempDir dir;
    auto sim = startSim(dir, {}, false, false, {"--mode", "user", "--load", kExamples + "/blink.mot"});
    EXPECT_TRUE(sim->running()) << describe(*sim);
    Child::pumpUntil({sim.get()}, Clock::now() + run, [] { return false; });
    sim->signal(SIGTERM);
    EXPECT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 60s));
    std::vector<std::pair<uint64_t, std::string>> pins;
    for (const auto& e : Trace::read(dir.file("trace")).events)
        if (e.kind == "pin" && e.fields.size() == 2 && e.fields[0] == "8.0")
            pins.emplace_back(e.states, e.fields[1]);
    return pins;
}

TEST(UserMode, BlinkTogglesItsPinEvery250Milliseconds) {
    // The trace is complete when h8sim ends; a slow (sanitizer) build gets longer to run.
    std::vector<std::pair<uint64_t, std::string>> pins;
    for (const auto run : {1s, 5s, 30s}) {
        pins = blinkPins(run);
        if (pins.size() >= 6) break;
    }
    ASSERT_GE(pins.size(), 6u) << "too few pin changes in the trace";
    for (size_t i = 1; i < pins.size(); ++i)
        EXPECT_NE(pins[i].second, pins[i - 1].second) << "a change each time";
    // The first change is P80 turning output; from the first toggle on, 250 ms apart.
    for (size_t i = 2; i < pins.size(); ++i) {
        const double ms = double(pins[i].first - pins[i - 1].first) / kStatesPerUs / 1000;
        EXPECT_NEAR(ms, 250, 0.25) << "change " << i;
    }
}

} // namespace
} // namespace e2e
