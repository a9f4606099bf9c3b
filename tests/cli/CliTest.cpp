// h8prog-cli: its progress output, and the program itself run as a child process against
// a pseudo-terminal whose far end this test plays (the chip's boot ROM and the
// write-control program, reduced to their answers).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Progress.h"
#include "support/Child.h"
#include "support/Pty.h"
#include "support/TempDir.h"

namespace {

// ---------------------------------------------------------------------------------------
// Progress output

struct LineCase {
    int state;
    const char* phase;
    int position, max;
    const char* line;
};

TEST(ProgressLine, ShowsStatePhaseAndBar) {
    const LineCase cases[] = {
        {1, "ブート転送", 0, 480, "state 1  ブート転送  [....................]  0/480"},
        {9, "ブート転送", 240, 480, "state 9  ブート転送  [##########..........]  240/480"},
        {101, " アプリケーション転送 ", 4, 4,
         "state 101   アプリケーション転送   [####################]  4/4"},
        {0, " 書き込み完了 ", 0, 0, "state 0   書き込み完了   [....................]  0/0"},
        {101, "x", 9, 4, "state 101  x  [####################]  9/4"},
    };
    for (const auto& c : cases) EXPECT_EQ(Progress::Line(c.state, c.phase, c.position, c.max), c.line);
}

// Captures what a Progress writes.
struct Capture {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~Capture() { std::free(data); }
    std::string text() {
        std::fflush(file);
        return std::string(data, size);
    }
};

struct Step {
    int state;
    const char* phase;
    int position;
};

const Step kSteps[] = {
    {1, "ブート転送", 0}, {1, "ブート転送", 0}, {4, "ブート転送", 0},
    {9, "ブート転送", 1}, {9, "ブート転送", 2}, {9, "ブート転送", 2},
    {101, "W", 0},        {101, "W", 1},        {0, "D", 0},
};

TEST(Progress, PlainLinesOnlyWhenThePhaseChangesAndAtTheEnd) {
    struct Case {
        const char* name;
        int lastPosition; // of the final update, in the phase of the last step
        const char* tail; // what follows the phase lines
    } cases[] = {
        {"end line differs", 5, "state 0  D  [##########..........]  5/10\n"},
        {"end line printed already", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture out;
        {
            Progress p(Progress::Mode::Lines, out.file);
            for (const auto& s : kSteps) p.Update(s.state, s.phase, s.position, 10);
            p.Update(0, "D", c.lastPosition, 10);
            p.End();
        }
        std::fclose(out.file);
        out.file = nullptr;
        const std::string text(out.data, out.size);
        EXPECT_EQ(text, std::string("state 1  ブート転送  [....................]  0/10\n"
                                    "state 4  ブート転送  [....................]  0/10\n"
                                    "state 9  ブート転送  [##..................]  1/10\n"
                                    "state 101  W  [....................]  0/10\n"
                                    "state 0  D  [....................]  0/10\n") +
                            c.tail);
    }
}

TEST(Progress, LiveLineRedrawnOnlyWhenItChanges) {
    Capture out;
    {
        Progress p(Progress::Mode::Live, out.file);
        for (const auto& s : kSteps) p.Update(s.state, s.phase, s.position, 10);
        p.Interrupt();           // a message goes to the terminal here
        p.Update(0, "D", 0, 10); // same line, drawn again after the break
        p.End();
    }
    std::fclose(out.file);
    out.file = nullptr;
    const std::string text(out.data, out.size);
    std::size_t redraws = 0;
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) ++redraws;
    // Seven distinct lines in kSteps, one after the break, one at the end.
    EXPECT_EQ(redraws, 9u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.substr(text.size() - 1), "\n");
}

// ---------------------------------------------------------------------------------------
// The program

struct Result {
    int status = -1;
    std::string out, err;
};

class CliRun : public ::testing::Test {
protected:
    std::string File(const std::string& name, const std::string& text) {
        const auto p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    // Runs h8prog-cli with `args` and COM1 set to `com1`; `farEnd` runs meanwhile.
    // With `toHead` its standard output goes to `head -c1`, which leaves after one byte.
    Result Run(const std::vector<std::string>& args, const std::string& com1,
               const std::function<void()>& farEnd = {}, bool toHead = false) {
        using namespace std::chrono_literals;
        std::vector<std::string> argv{H8PROG_CLI};
        if (toHead)
            argv = {"/bin/bash", "-c", "\"$@\" | head -c1 >/dev/null; exit ${PIPESTATUS[0]}", "bash",
                    H8PROG_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        h8test::Child cli(argv, {"COM1=" + com1, "COM2=/nonexistent/tty"});
        std::thread far;
        if (farEnd) far = std::thread(farEnd);
        // The bound only keeps a hanging program from holding up the suite.
        const bool ended = cli.wait(h8test::Clock::now() + 120s);
        if (far.joinable()) far.join();
        Result r;
        r.status = !ended ? -1 : cli.exitedNormally() ? cli.status() : 128 + cli.status();
        r.out = cli.out();
        r.err = cli.err() + (ended ? "" : "\n(h8prog-cli did not end)");
        return r;
    }

    h8test::TempDir tmp_{"h8cli"};
    const std::filesystem::path dir_ = tmp_.path();
};

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

TEST_F(CliRun, UsageErrorsExitWith2) {
    const std::string f = File("a.mot", "S104000011EA\n");
    const UsageCase cases[] = {
        {"no file", {}},
        {"two files", {f, f}},
        {"port 3", {"--port", "3", f}},
        {"port without value", {f, "--port"}},
        {"timeout not a number", {"--timeout", "x", f}},
        {"timeout zero", {"--timeout", "0", f}},
        {"unknown option", {"--fast", f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run(c.args, "/nonexistent/tty");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: h8prog-cli"), std::string::npos) << r.err;
    }
}

// A pseudo-terminal: the program opens the slave as COM1, the test plays the master. The
// test also holds the slave open itself, so the master sees no hang-up while the program
// closes and reopens the port for the write phase.
using h8test::Pty;

// The next byte from the program; -1 when none came within the safety bound or the
// program is gone.
int Get(Pty& pty) { return pty.readByte(std::chrono::seconds(20)); }
void Put(Pty& pty, unsigned char b) { (void)!write(pty.master(), &b, 1); }

// The far end's answers: the boot ROM's handshake, echoes and erase, then 'D' per frame,
// or 'F' for the frame numbered `failFrame`. The frames received go to `frames`. Without
// `erases` the boot ROM falls silent where it would report the erase.
void PlayChip(Pty& pty, int failFrame, std::vector<std::vector<unsigned char>>* frames = nullptr,
              bool erases = true) {
    int b;
    while ((b = Get(pty)) != 0x00)
        if (b < 0) return;
    Put(pty, 0x00);
    while ((b = Get(pty)) != 0x55)
        if (b != 0x00) return;
    Put(pty, 0xAA);
    for (int i = 0; i < 2 + 480; ++i) {
        if ((b = Get(pty)) < 0) return;
        Put(pty, static_cast<unsigned char>(b));
    }
    if (!erases) return;
    Put(pty, 0xAA);
    while ((b = Get(pty)) != 'S')
        if (b < 0) return;
    Put(pty, 'D');
    for (int frame = 0;; ++frame) {
        if ((b = Get(pty)) < 0 || b == 0xFF) return;
        std::vector<unsigned char> bytes{static_cast<unsigned char>(b)};
        for (int i = 0; i < 129; ++i) {
            if ((b = Get(pty)) < 0) return;
            bytes.push_back(static_cast<unsigned char>(b));
        }
        if (frames) frames->push_back(bytes);
        Put(pty, frame == failFrame ? 'F' : 'D');
        if (frame == failFrame) return;
    }
}

// Slips of a user at the shell: each is refused at once with a sentence that says what is
// wrong (or, for a reader that goes away, changes nothing), and the input file keeps its bytes.
TEST_F(CliRun, CarelessInputsAreRefusedWithTheReasonAndLoseNothing) {
    const std::string text = "S104000011EA\nS104010022D8\n";
    const std::string good = File("a.mot", text);
    const std::string folder = (dir_ / "folder.mot").string();
    std::filesystem::create_directory(folder);
    const std::string fifo = (dir_ / "fifo.mot").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = File("large.mot", "");
    ASSERT_EQ(::truncate(large.c_str(), off_t{64} << 20 | 1), 0); // sparse: no disk used
    const std::string hard = (dir_ / "hard.mot").string();
    std::filesystem::create_hard_link(good, hard);
    const std::string soft = (dir_ / "soft.txt").string();
    std::filesystem::create_symlink(good, soft);
    const std::string notAPort = File("port.txt", "");
    const std::string none = "/nonexistent/tty";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string com1;
        bool board, toHead;
        int status;
        std::string says;
    } cases[] = {
        {"missing file", {(dir_ / "none.mot").string()}, none, false, false, 2, "none.mot: No such file"},
        {"folder", {folder}, none, false, false, 2, "folder.mot: a folder, not an S-record file"},
        {"FIFO", {fifo}, none, false, false, 2, "fifo.mot: a FIFO (named pipe), not an S-record file"},
        {"endless device", {"/dev/zero"}, none, false, false, 2, "/dev/zero: a device, not an S-record file"},
        {"file over the bound",
         {large},
         none,
         false,
         false,
         2,
         "large.mot: 67108865 bytes, more than the 64 MiB"},
        {"trace is the input", {"--trace", good, good}, none, false, false, 2, "is the input file " + good},
        {"trace is a hard link to it",
         {"--trace", hard, good},
         none,
         false,
         false,
         2,
         "is the input file " + good},
        {"trace is a symlink to it",
         {"--trace", soft, good},
         none,
         false,
         false,
         2,
         "is the input file " + good},
        {"port cannot be opened", {good}, none, false, false, 2, "/nonexistent/tty: No such file"},
        {"port is a regular file", {good}, notAPort, false, false, 2, notAPort + ": not a serial port"},
        {"trace on a full disk",
         {"--timeout", "20", "--trace", "/dev/full", good},
         "",
         true,
         false,
         2,
         "--trace /dev/full: No space left on device: the trace ends after 0 lines"},
        {"output to a reader that leaves", {"--timeout", "20", good}, "", true, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty{true};
        const Result r = Run(c.args, c.board ? pty.slave() : c.com1,
                             c.board ? std::function<void()>([&] { PlayChip(pty, -1); }) : nullptr, c.toHead);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.says.empty()) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        EXPECT_EQ(h8test::readText(good), text);
    }
}

TEST_F(CliRun, WholeTransferExitsWith0) {
    Pty pty{true};
    const std::string f = File("a.mot", "S104000011EA\nS104010022D8\n");
    const Result r = Run({"--timeout", "20", f}, pty.slave(), [&] { PlayChip(pty, -1); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("state 1  ブート転送"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("state 101   アプリケーション転送 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("state 0   書き込み完了 "), std::string::npos) << r.out;
}

// The file argument is the file the file system finds under that name: no extension is
// added, ".." after a symbolic link is the link target's parent, and a name that is not
// UTF-8 is opened as it is. Each case has a decoy, the file a text-level reading would
// pick, with a different first byte.
TEST_F(CliRun, WritesExactlyTheFileNamed) {
    const auto record = [](unsigned char b) {
        char line[32];
        std::snprintf(line, sizeof line, "S1040000%02X%02X\n", b, (0xFF - (4 + b)) & 0xFF);
        return std::string(line);
    };
    std::filesystem::create_directories(dir_ / "real" / "sub");
    std::filesystem::create_symlink(dir_ / "real" / "sub", dir_ / "L");
    struct Case {
        const char* name;
        std::string file, decoy; // relative to the test's folder
    } cases[] = {
        {"no extension added", "pair", "pair.mot"},
        {"symlink then ..", "L/../x.mot", "x.mot"},
        {"name not UTF-8", "b\xff.mot", "b\xef\xbf\xbd.mot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file the kernel reaches through the link lies under real/.
        const std::string target = c.file.rfind("L/", 0) == 0 ? "real/x.mot" : c.file;
        File(target, record(0x11));
        File(c.decoy, record(0x22));
        Pty pty{true};
        std::vector<std::vector<unsigned char>> frames;
        const Result r = Run({"--timeout", "20", (dir_ / c.file).string()}, pty.slave(),
                             [&] { PlayChip(pty, -1, &frames); });
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(frames.size(), 1u) << r.err;
        EXPECT_EQ(frames[0][2], 0x11);
    }
}

TEST_F(CliRun, MessageOfTheTransferExitsWith1) {
    Pty pty{true};
    // Out-of-range records are reported and answered, not fatal.
    const std::string f = File("a.mot", "S104000011EA\nS1049000BBB0\n");
    const Result r = Run({f}, pty.slave(), [&] { PlayChip(pty, 0); });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ＲＯＭ領域以外のデータです\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("書き込み異常46\nターゲットリセット\n"), std::string::npos) << r.err;
}

// The time-out says what the transfer waited for, that the board needs a reset, and, where
// the boot ROM erases, that a slow erase needs a longer --timeout.
TEST_F(CliRun, SilentLineTimesOutWith3AndSaysWhatItAwaited) {
    const std::string f = File("a.mot", "S104000011EA\n");
    struct Case {
        const char* name;
        bool download; // the board answers up to the erase
        std::string state, says;
    } cases[] = {
        {"no answer at all", false, "state 1",
         "while waiting for the boot ROM's answer to the 00 sync bytes"},
        {"no erase result", true, "state 50", "while waiting for the boot ROM's erase result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty{true};
        const Result r =
            Run({"--timeout", "0.5", f}, pty.slave(),
                c.download ? std::function<void()>([&] { PlayChip(pty, -1, nullptr, false); }) : nullptr);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("nothing received for 0.5 s " + c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("reset the board into boot mode before the next transfer"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("--timeout") != std::string::npos, c.download) << r.err;
        EXPECT_NE(r.out.find(c.state), std::string::npos) << r.out;
    }
}

} // namespace
