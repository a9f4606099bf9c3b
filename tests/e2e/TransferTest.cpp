// Whole transfers: h8prog-cli writing images into h8sim over a pseudo-terminal. Each case
// checks what reached the chip (the host's bytes as the trace records them, against the
// test's own model of the protocol) and what the chip's flash holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Failures.h"
#include "Image.h"
#include "Session.h"
#include "app/Unit1.h"

namespace e2e {
namespace {

// Bytes with no 0xFF among them, so every block they fill is not blank.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((seed * 131 + i * 29 + (i >> 8)) % 255);
    return v;
}

// `n` bytes from `at` as records of the given type, up to 32 bytes each.
std::vector<Record> fill(uint32_t at, size_t n, uint32_t seed = 1, int type = 1) {
    std::vector<Record> rs;
    const auto bytes = pattern(n, seed);
    for (size_t k = 0; k < n; k += 32)
        rs.push_back({type, at + uint32_t(k), {bytes.begin() + k, bytes.begin() + std::min(n, k + 32)}});
    return rs;
}

std::vector<Record> operator+(std::vector<Record> a, const std::vector<Record>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The host's bytes of the boot phase: at least one 0x00 for the bit-rate measurement, then
// 0x55, the size 0x01 0xE0 and the write-control program, cut after `programBytes` bytes.
std::vector<uint8_t> bootPhaseBytes(size_t programBytes = 480) {
    std::vector<uint8_t> b{0x55, 0x01, 0xE0};
    const auto prog = writeControlProgram();
    b.insert(b.end(), prog.begin(), prog.begin() + std::min(programBytes, prog.size()));
    return b;
}

// Splits off the run of sync bytes that opens the host's bytes; returns how many there were.
size_t dropSync(std::vector<uint8_t>& rx) {
    const size_t n =
        size_t(std::find_if(rx.begin(), rx.end(), [](uint8_t b) { return b != 0; }) - rx.begin());
    rx.erase(rx.begin(), rx.begin() + n);
    return n;
}

// h8prog-cli's list of the addresses that the window lists in RichEdit2.
std::string OutsideList(const std::string& addresses) {
    return "records outside the flash (0000-7FFF), not written, at " + addresses + "\n";
}

struct ImageCase {
    const char* name;
    std::vector<Record> records;
    size_t frames;             // how many frames the walk sends: a check on the model itself
    std::string messages = {}; // what h8prog-cli prints on stderr
};

std::ostream& operator<<(std::ostream& os, const ImageCase& c) { return os << c.name; }

class ImageTransfer : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageTransfer, FlashHoldsTheImageAndTheWireCarriesTheWalk) {
    const ImageCase& c = GetParam();
    const Image image = Image::from(c.records);
    const Walk w = walk(image);
    ASSERT_EQ(w.frames.size(), c.frames) << "the test's own walk model";

    SessionOptions o;
    o.mot = motText(c.records);
    Session s(o);
    ASSERT_TRUE(s.error.empty()) << s.describe();
    EXPECT_TRUE(s.cli->exitedNormally() && s.cli->status() == 0) << s.describe();
    EXPECT_TRUE(s.sim->exitedNormally() && s.sim->status() == 0) << s.describe();
    EXPECT_EQ(s.cli->err(), c.messages);

    EXPECT_EQ(s.dump, image.flash()) << "flash differs from the image\n" << s.describe();

    auto rx = s.trace.received();
    EXPECT_GE(dropSync(rx), 1u) << "no sync byte";
    auto want = bootPhaseBytes();
    const auto write = writePhaseBytes(image, w);
    want.insert(want.end(), write.begin(), write.end());
    EXPECT_EQ(rx, want) << "host bytes after the sync\n got " << hexBytes(rx) << "\nwant " << hexBytes(want);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageTransfer,
    testing::Values(ImageCase{"OnlyErasedBytes", {{1, 0x0000, {0xFF}}}, 0},
                    ImageCase{"OneByteAt0000", {{1, 0x0000, {0x5A}}}, 1},
                    ImageCase{"LastByteAt007F", fill(0x0000, 0x80), 1},
                    ImageCase{"LastByteAt0080", fill(0x0000, 0x81), 2},
                    // Blocks 0x0080-0x047F blank: each 'D' skips one and sends the next, blank or not.
                    ImageCase{"RunOfBlankBlocks", fill(0x0000, 0x80) + fill(0x0500, 0x80, 2), 6},
                    ImageCase{"AllThreeRecordTypes",
                              fill(0x0000, 0x60, 3, 1) + fill(0x0080, 0x50, 4, 2) + fill(0x0100, 0x90, 5, 3),
                              4},
                    ImageCase{"Full32K", fill(0x0000, 0x8000, 6), 256},
                    // ImageEnd is 0x8000: the walk ends with the flash's last block.
                    ImageCase{"DataInTheLastBlock", fill(0x7FF0, 0x10, 7), 128},
                    // A record running past 0x7FFF: its tail lies outside the flash, is never sent, and
                    // is reported (as the address 8000) so that the user knows.
                    ImageCase{"RecordRunningPastTheFlash",
                              fill(0x7F00, 0x80, 8) + std::vector<Record>{{1, 0x7FF8, pattern(16, 9)}}, 129,
                              std::string(msg::OutOfRange) + "\n" + OutsideList("8000")},
                    // A record that starts outside the flash is reported, not stored; the rest goes out.
                    ImageCase{"RecordOutsideTheFlash",
                              fill(0x0000, 0x20, 10) + std::vector<Record>{{1, 0x8000, {1, 2, 3}}}, 1,
                              std::string(msg::OutOfRange) + "\n" + OutsideList("8000")}),
    [](const testing::TestParamInfo<ImageCase>& i) { return std::string(i.param.name); });

// The state number in the last progress line h8prog-cli printed ("state N  ...").
int lastState(const std::string& out) {
    const auto at = out.rfind("state ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

std::vector<uint8_t> framesOf(const Image& image, std::vector<uint32_t> blocks) {
    Walk w;
    w.frames = std::move(blocks);
    auto b = writePhaseBytes(image, w);
    b.pop_back(); // no end byte: the transfer failed before it
    return b;
}

class FailedTransfer : public testing::TestWithParam<Failure> {};

TEST_P(FailedTransfer, MessageStatusAndNothingSentAfterTheFailure) {
    const Failure& c = GetParam();
    const auto records = failureImage();
    const Image image = Image::from(records);
    const Walk w = walk(image);
    SessionOptions o;
    o.mot = motText(records);
    o.faults = c.faults;
    o.simStops = c.targetStops;
    o.replaceNth = c.replaceNth;
    o.replacement = c.replacement;
    Session s(o);
    ASSERT_TRUE(s.error.empty()) << s.describe();
    EXPECT_TRUE(s.cli->exitedNormally() && s.cli->status() == 1) << s.describe();
    EXPECT_EQ(s.cli->err(), printed(c.message)) << s.describe();
    EXPECT_EQ(lastState(s.cli->out()), 0) << s.describe();
    if (c.targetStops) {
        EXPECT_TRUE(s.sim->exitedNormally() && s.sim->status() == 0) << s.describe();
    }
    // The blocks before the frame that failed are programmed; where the relay changed its
    // answer, the board took that frame as well.
    const uint32_t programmed =
        c.failedFrame < 0 ? 0 : w.frames.at(size_t(c.failedFrame)) + (c.replaceNth ? kBlock : 0);
    const auto want = image.flash();
    EXPECT_TRUE(s.dump.size() == want.size() &&
                std::equal(want.begin(), want.begin() + programmed, s.dump.begin()))
        << "the blocks before the failure are not programmed";

    // What went out after the sync: the boot phase up to the failure, then the frames of the
    // walk up to the one whose answer ended it.
    auto after = bootPhaseBytes();
    after.resize(c.bootBytes);
    if (c.failedFrame >= 0) {
        const auto frames = framesOf(image, {w.frames.begin(), w.frames.begin() + c.failedFrame + 1});
        after.insert(after.end(), frames.begin(), frames.end());
    }
    auto rx = s.trace.received();
    EXPECT_GE(dropSync(rx), 1u) << "no sync byte";
    EXPECT_EQ(rx, after) << "host bytes after the sync\n got " << hexBytes(rx) << "\nwant "
                         << hexBytes(after);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedTransfer, testing::ValuesIn(failures()),
                         [](const testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

// No chip on the line: the host sends 0x00 at the press and on every tick after it, stays
// in state 1, and gives up after its time-out. With no chip there is no trace of what it
// received, so the line itself is watched.
TEST(NoTarget, SyncBytesUntilTheTimeOut) {
    SessionOptions o;
    o.mot = motText(fill(0, 16));
    o.faults = {"silent"};
    o.cliTimeout = "0.3";
    o.simStops = false;
    o.relay = true;
    Session s(o);
    ASSERT_TRUE(s.error.empty()) << s.describe();
    EXPECT_TRUE(s.cli->exitedNormally() && s.cli->status() == 3) << s.describe();
    EXPECT_EQ(lastState(s.cli->out()), 1) << s.describe();
    // A time-out of 0.3 s spans about thirty ticks; more than one byte shows that ticks
    // resend, whatever the machine's load.
    EXPECT_GT(s.sent.size(), 1u) << s.describe();
    EXPECT_TRUE(std::all_of(s.sent.begin(), s.sent.end(), [](uint8_t b) { return b == 0x00; }))
        << hexBytes(s.sent);
}

// The board is reset in the middle of the write phase: h8prog-cli ends with the window's
// message on standard error and status 1. Its --timeout, though shorter than the window's
// limit, is the boot phase's and does not end the write phase.
TEST(BoardReset, InTheWritePhaseEndsWithTheWindowsMessage) {
    using namespace std::chrono_literals;
    TempDir dir;
    dir.write("image.mot", motText(fullImage()));
    auto sim = startSim(dir, {}, false, true);
    ASSERT_TRUE(sim->running()) << describe(*sim);
    Child cli(
        {cliPath(), "--timeout", "1", dir.file("image.mot")},
        {"COM1=" + dir.file("com1"), "QT_QPA_PLATFORM=offscreen", "QT_LOGGING_RULES=default.warning=false"});
    ASSERT_TRUE(Child::pumpUntil({&cli, sim.get()}, Clock::now() + 120s, [&] {
        return cli.out().find("state 101") != std::string::npos;
    })) << describe(cli);
    sim->writeStdin("\n"); // the reset button
    ASSERT_TRUE(Child::waitAll({&cli}, Clock::now() + 60s)) << describe(cli);
    EXPECT_TRUE(cli.exitedNormally() && cli.status() == 1) << describe(cli);
    EXPECT_EQ(cli.err(), printed(msg::WriteSilent)) << describe(cli);
    EXPECT_EQ(lastState(cli.out()), 0) << describe(cli);
    sim->signal(SIGTERM);
    EXPECT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 60s)) << describe(*sim);
}

} // namespace
} // namespace e2e
