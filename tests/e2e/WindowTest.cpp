// The window itself through whole transfers against h8sim: TForm1 in this process on Qt's
// offscreen platform, COM1 mapped to the board's pseudo-terminal, its message boxes and open
// dialog answered through the framework's test seam. What the user sees (Label1, Label4, the
// progress bar, the buttons) is sampled each time the window rewrites Label1, which it does
// on every tick and whenever it brings the controls up to the transfer: at the press, at the
// switch to the write phase, at the end, and on the tick at most every ViewPeriod for what
// the receive passes changed. So a transfer shows some of its views, in their order.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>

#include "Failures.h"
#include "Image.h"
#include "Session.h"
#include "app/Unit1.h"
#include "vcl/Headless.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kBoot = msg::BootPhase;
const std::string kWrite = msg::WritePhase;
const std::string kDone = msg::WriteDone;

struct Snap {
    std::string label1;
    std::string label4;
    int position = 0;
    int max = 0;
    bool transferEnabled = false;
    bool openEnabled = false;
    bool operator==(const Snap&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snap& s) {
    return os << "{" << s.label1 << " '" << s.label4 << "' " << s.position << "/" << s.max
              << (s.transferEnabled ? " 転送 on" : " 転送 off")
              << (s.openEnabled ? " 開く on}" : " 開く off}");
}

// Appends `s` unless it repeats the last one: ticks rewrite Label1 with nothing changed.
void add(std::vector<Snap>& v, const Snap& s) {
    if (v.empty() || !(v.back() == s)) v.push_back(s);
}

// What the window shows through the boot phase, up to the erase result: states 1 to 8 with
// the bar at 0 of 480, then one step per accepted echo after which a byte follows. Label4
// keeps what it showed at the press: "ブート転送" after the load, the text the last transfer
// left on a later press.
std::vector<Snap> bootPhaseView(int echoes = 480, const std::string& label4 = kBoot) {
    std::vector<Snap> v;
    for (const char* st : {"1", "4", "6", "8"}) add(v, {st, label4, 0, 480, true, false});
    add(v, {"9", label4, 0, 480, true, false});
    for (int p = 1; p < std::min(echoes, 480); ++p) add(v, {"9", label4, p, 480, true, false});
    if (echoes == 480) add(v, {"50", label4, 479, 480, true, false});
    return v;
}

// The write phase's views up to and including the frame numbered `frames` - 1 of the walk.
void addWritePhaseView(std::vector<Snap>& v, const Image& image, size_t frames) {
    const int max = int(image.end / kBlock);
    add(v, {"101", kWrite, 0, max, true, false});
    const auto positions = walk(image).positions;
    for (size_t i = 0; i < std::min(frames, positions.size()); ++i)
        add(v, {"101", kWrite, positions[i], max, true, false});
}

// The whole view of a successful transfer of `image`.
std::vector<Snap> successView(const Image& image, const std::string& label4 = kBoot) {
    auto v = bootPhaseView(480, label4);
    addWritePhaseView(v, image, SIZE_MAX);
    add(v, {"0", kDone, 0, int(image.end / kBlock), true, false});
    return v;
}

// Whether the views `seen` are views of `all`, in its order, from its first to its last:
// what a transfer that goes through the views `all` shows.
testing::AssertionResult showsInOrder(const std::vector<Snap>& seen, const std::vector<Snap>& all) {
    if (seen.empty() || all.empty()) return testing::AssertionFailure() << "no views";
    if (!(seen.front() == all.front()))
        return testing::AssertionFailure() << "first view " << seen.front() << ", not " << all.front();
    if (!(seen.back() == all.back()))
        return testing::AssertionFailure() << "last view " << seen.back() << ", not " << all.back();
    size_t at = 0;
    for (const Snap& s : seen) {
        while (at < all.size() && !(all[at] == s)) ++at;
        if (at == all.size())
            return testing::AssertionFailure() << "view " << s << " out of place or not expected";
    }
    return testing::AssertionSuccess();
}

// Drives the window and records what it shows.
class Window : public TObject {
public:
    explicit Window(const std::string& motPath) {
        vcl::headless::SetModalHook([this, motPath](vcl::headless::ModalBox& box) {
            if (box.Kind() == vcl::headless::ModalKind::OpenDialog) {
                box.Choose(motPath);
                return;
            }
            messages.push_back(box.Text());
            box.Dismiss();
            check();
        });
        Application->OnException = Bind(this, &Window::OnException);
        Application->CreateForm(Form1);
        form = Form1;
        form->Label1->OnChange = Bind(this, &Window::OnLabel1);
        form->Comx1->OnCommReceive = Bind(this, &Window::OnCommReceive);
    }
    // The window goes with the test: its timer would otherwise tick on into the next test
    // of this process, and the unit's transfer variables are shared by every window.
    ~Window() override {
        form->Label1->OnChange = TNotifyEvent();
        closePort();
        delete form;
        Form1 = nullptr;
        Application->OnException = TExceptionEvent();
        vcl::headless::SetModalHook({});
    }

    // The window keeps its port open after a transfer; close it while the board's device
    // still exists (closing a pseudo-terminal whose other side is gone fails).
    void closePort() {
        try {
            form->Comx1->Close();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "closing the port: " << e.what();
        }
    }

    // Opens the file with "開く"; the window has taken it.
    void load() {
        form->BtnOpen->Click();
        ASSERT_EQ(form->FFileLoaded, 1);
    }

    Snap now() const {
        return {AnsiString(form->Label1->Caption),
                AnsiString(form->Label4->Caption),
                form->ProgressBar1->Position,
                form->ProgressBar1->Max,
                form->Button1->Enabled,
                form->BtnOpen->Enabled};
    }

    // Runs the window's message loop until `done` holds or `bound` has passed.
    bool runUntil(std::function<bool()> done, std::chrono::milliseconds bound) {
        until_ = std::move(done);
        if (!until_()) {
            QTimer::singleShot(bound, &loop_, &QEventLoop::quit);
            loop_.exec();
        }
        const bool ok = until_();
        until_ = nullptr;
        return ok;
    }

    // Presses 転送 and records what the window shows from then on.
    void press() {
        snaps.clear();
        label1Writes = 0;
        recording_ = true;
        form->Button1->Click();
    }

    // One transfer: press 転送 and run until the window is back in state 0 with the
    // transfer's end shown (the done text, or a message box).
    std::vector<Snap> transfer() {
        const size_t before = messages.size();
        press();
        runUntil(
            [&] { return form->FState == tsIdle && (now().label4 == kDone || messages.size() > before); },
            120s);
        // The rewrite of Label1 after the box closes ends the failure's view.
        runUntil([&] { return !snaps.empty() && snaps.back().label1 == "0"; }, 10s);
        recording_ = false;
        return snaps;
    }

    TForm1* form = nullptr;
    std::vector<Snap> snaps;
    std::vector<std::string> messages;
    std::vector<std::string> exceptions;
    int label1Writes = 0; // since the last press of 転送
    // Runs on the port's event thread after the window has taken each receive notification
    // (run the pass there, or queued it). Set before the press.
    std::function<void()> afterReceive;

private:
    void OnCommReceive(TObject* sender, DWORD size) {
        form->Comx1CommReceive(sender, size);
        if (afterReceive) afterReceive();
    }
    void OnLabel1(TObject*) {
        ++label1Writes;
        if (recording_) add(snaps, now());
        check();
    }
    void OnException(TObject*, const Exception& e) {
        exceptions.push_back(e.Message());
        check();
    }
    void check() {
        if (until_ && until_()) loop_.quit();
    }

    QEventLoop loop_;
    std::function<bool()> until_;
    bool recording_ = false;
};

std::vector<Record> testImage() { return sparseImage(); }

// The test image in a file for "開く" and a board for it: h8sim on a pseudo-terminal that
// COM1 names.
struct Board {
    explicit Board(std::vector<Record> records = testImage()) : records(std::move(records)) {}

    TempDir dir;
    std::vector<Record> records;
    Image image = Image::from(records);
    std::unique_ptr<Child> sim;

    // once and keepStdin as startSim takes them.
    void start(bool once, bool keepStdin = false) {
        dir.write("image.mot", motText(records));
        sim = startSim(dir, {}, once, keepStdin);
        ASSERT_TRUE(sim->running()) << describe(*sim);
        setenv("COM1", dir.file("com1").c_str(), 1);
    }
    std::string mot() const { return dir.file("image.mot"); }
};

TEST(Window, WholeTransferShowsStatesPhasesProgressAndButtons) {
    Board b;
    ASSERT_NO_FATAL_FAILURE(b.start(true));

    Window w(b.mot());
    EXPECT_FALSE(w.form->Button1->Enabled) << "転送 before a file is loaded";
    ASSERT_NO_FATAL_FAILURE(w.load());
    EXPECT_EQ(w.now().label4, kBoot);
    EXPECT_TRUE(w.now().transferEnabled);
    EXPECT_FALSE(w.now().openEnabled);

    const auto seen = w.transfer();
    EXPECT_TRUE(showsInOrder(seen, successView(b.image)));
    // Shown at once, whatever the tick: the phase's start.
    EXPECT_NE(
        std::find(seen.begin(), seen.end(), Snap{"101", kWrite, 0, int(b.image.end / kBlock), true, false}),
        seen.end());
    EXPECT_TRUE(w.messages.empty()) << w.messages.front();
    EXPECT_TRUE(w.exceptions.empty()) << w.exceptions.front();

    ASSERT_TRUE(Child::waitAll({b.sim.get()}, Clock::now() + 60s)) << describe(*b.sim);
    w.closePort();
    EXPECT_EQ(readFile(b.dir.file("flash.bin")), b.image.flash());
}

// Board after board: three transfers in one run of the window, the board reset between
// them. Each runs the whole protocol from 19200 bit/s and leaves exactly the image in flash.
TEST(Window, TransfersOneAfterAnotherEachWriteTheImage) {
    Board b;
    ASSERT_NO_FATAL_FAILURE(b.start(false, true));

    Window w(b.mot());
    ASSERT_NO_FATAL_FAILURE(w.load());
    std::vector<TransferResult> ends;
    w.form->OnTransferEnd = [&](TransferResult r, const AnsiString&) { ends.push_back(r); };
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("transfer " + std::to_string(n));
        // The board writes its flash out when the write-control program stops.
        std::remove(b.dir.file("flash.bin").c_str());
        EXPECT_TRUE(showsInOrder(w.transfer(), successView(b.image, n == 1 ? kBoot : kDone)));
        EXPECT_EQ(ends, std::vector<TransferResult>(size_t(n), TransferResult::Written));
        EXPECT_TRUE(w.runUntil([&] { return readFile(b.dir.file("flash.bin")) == b.image.flash(); }, 30s))
            << "the board's flash after the transfer";
        b.sim->writeStdin("\n"); // the user resets the board
    }
    EXPECT_TRUE(w.messages.empty()) << w.messages.front();
    EXPECT_TRUE(w.exceptions.empty()) << w.exceptions.front();
    w.closePort();
    b.sim->signal(SIGTERM);
    EXPECT_TRUE(Child::waitAll({b.sim.get()}, Clock::now() + 60s)) << describe(*b.sim);
}

// The board's line goes away in the middle of a transfer (h8sim killed: its pseudo-terminal
// hangs up, as a USB adapter pulled out does): the transfer ends at once with the message
// naming the device, state 0, the port closed. A new board linked at the same path is then
// written by the next press.
class WindowLineLost : public testing::TestWithParam<int> {};

TEST_P(WindowLineLost, TheTransferEndsAndANewBoardOnThePathIsWritten) {
    const int state = GetParam();
    Board b;
    ASSERT_NO_FATAL_FAILURE(b.start(false));

    Window w(b.mot());
    ASSERT_NO_FATAL_FAILURE(w.load());
    std::vector<TransferResult> ends;
    w.form->OnTransferEnd = [&](TransferResult r, const AnsiString&) { ends.push_back(r); };
    // Some way into the phase (two echoes, or two blocks), the board goes at once: on the event
    // thread, right after the window's answer, before the board can run the transfer to its end.
    std::atomic<bool> killing{false}, killed{false};
    const uint64_t received = w.form->FRxTotal;
    w.afterReceive = [&] {
        const bool far =
            state == tsWrite ? w.form->FBlockCursor >= 2 * kBlock : w.form->FRxTotal >= received + 6;
        if (w.form->FState != state || !far || killing.exchange(true)) return;
        b.sim->signal(SIGKILL);
        killed = true;
    };
    w.press();
    ASSERT_TRUE(w.runUntil([&] { return killed.load(); }, 60s));
    ASSERT_TRUE(Child::waitAll({b.sim.get()}, Clock::now() + 30s)) << describe(*b.sim);
    ASSERT_TRUE(w.runUntil([&] { return !ends.empty(); }, 30s)) << "state " << w.form->FState;
    EXPECT_EQ(ends, std::vector<TransferResult>{TransferResult::LineLost});
    EXPECT_EQ(w.messages,
              std::vector<std::string>{msg::LineLost(b.dir.file("com1") + ": Input/output error")});
    EXPECT_EQ(w.form->FState, tsIdle);
    EXPECT_EQ(w.now().label1, "0");
    EXPECT_FALSE(w.form->Comx1->IsOpen());

    auto next = startSim(b.dir, {}, false);
    ASSERT_TRUE(next->running()) << describe(*next);
    EXPECT_TRUE(showsInOrder(w.transfer(), successView(b.image, state == tsWrite ? kWrite : kBoot)));
    EXPECT_EQ(ends, (std::vector<TransferResult>{TransferResult::LineLost, TransferResult::Written}));
    EXPECT_TRUE(w.runUntil([&] { return readFile(b.dir.file("flash.bin")) == b.image.flash(); }, 30s))
        << "the new board's flash";
    EXPECT_EQ(w.messages.size(), 1u);
    EXPECT_TRUE(w.exceptions.empty()) << w.exceptions.front();
    w.closePort();
    next->signal(SIGTERM);
    EXPECT_TRUE(Child::waitAll({next.get()}, Clock::now() + 60s)) << describe(*next);
}

INSTANTIATE_TEST_SUITE_P(Phases, WindowLineLost, testing::Values(int(tsDownload), int(tsWrite)),
                         [](const testing::TestParamInfo<int>& i) {
                             return i.param == tsWrite ? std::string("WritePhase") : std::string("BootPhase");
                         });

// The board is reset (its reset button, a power dip) in the middle of the write phase: the
// program that answered the frames is gone, and once the window's limit has passed the
// transfer ends with the message that asks for a reset, state 0, the port closed. After that
// reset the next press writes the whole image.
TEST(Window, BoardResetInTheWritePhaseEndsTheTransferAndTheNextOneWrites) {
    Board b(fullImage());
    ASSERT_NO_FATAL_FAILURE(b.start(false, true));

    Window w(b.mot());
    ASSERT_NO_FATAL_FAILURE(w.load());
    std::vector<TransferResult> ends;
    w.form->OnTransferEnd = [&](TransferResult r, const AnsiString&) { ends.push_back(r); };
    w.press();
    ASSERT_TRUE(
        w.runUntil([&] { return w.form->FState == tsWrite && w.form->ProgressBar1->Position >= 2; }, 60s));
    b.sim->writeStdin("\n"); // the reset button
    ASSERT_TRUE(w.runUntil([&] { return !ends.empty(); }, 60s)) << "state " << w.form->FState;
    EXPECT_EQ(ends, std::vector<TransferResult>{TransferResult::Failed});
    EXPECT_EQ(w.messages, std::vector<std::string>{msg::WriteSilent});
    EXPECT_EQ(w.form->FState, tsIdle);
    EXPECT_EQ(w.now().label1, "0");
    EXPECT_EQ(w.now().label4, kWrite);
    EXPECT_LT(w.now().position, w.now().max) << "the reset came before the last block";
    EXPECT_FALSE(w.form->Comx1->IsOpen());

    b.sim->writeStdin("\n"); // the reset the message asks for
    std::remove(b.dir.file("flash.bin").c_str());
    EXPECT_TRUE(showsInOrder(w.transfer(), successView(b.image, kWrite)));
    EXPECT_TRUE(w.runUntil([&] { return readFile(b.dir.file("flash.bin")) == b.image.flash(); }, 30s))
        << "the board's flash after the second transfer";
    EXPECT_EQ(w.messages.size(), 1u);
    EXPECT_TRUE(w.exceptions.empty()) << w.exceptions.front();
    w.closePort();
    b.sim->signal(SIGTERM);
    EXPECT_TRUE(Child::waitAll({b.sim.get()}, Clock::now() + 60s)) << describe(*b.sim);
}

// The write phase at 250000 bit/s (WriteRate): the download carries the program with its
// bit-rate byte for that rate, the window reopens the port at it through the serial layer's
// custom-rate path, and the board, which reads the rate the host set, receives every frame:
// the flash holds the image, and the view is that of any transfer. The bytes of a frame
// follow one another one frame time at 250000 bit/s apart (10 bits, 640 states).
TEST(Window, WholeTransferWithTheWritePhaseAt250000) {
    Board b;
    ASSERT_NO_FATAL_FAILURE(b.start(true));

    Window w(b.mot());
    w.form->WriteRate = 250000;
    ASSERT_NO_FATAL_FAILURE(w.load());
    EXPECT_TRUE(showsInOrder(w.transfer(), successView(b.image)));
    EXPECT_TRUE(w.messages.empty()) << w.messages.front();
    EXPECT_TRUE(w.exceptions.empty()) << w.exceptions.front();
    ASSERT_TRUE(Child::waitAll({b.sim.get()}, Clock::now() + 60s)) << describe(*b.sim);
    w.closePort();
    EXPECT_EQ(readFile(b.dir.file("flash.bin")), b.image.flash());

    // The gaps between host bytes that follow one another on the line in the write phase.
    const Trace trace = Trace::read(b.dir.file("trace"));
    std::vector<uint64_t> gaps;
    bool writePhase = false;
    const Event* last = nullptr;
    for (const Event& e : trace.events) {
        if (e.kind == "boot") writePhase = true;
        if (e.kind == "tx") last = nullptr;
        if (e.kind != "rx" || !writePhase) continue;
        if (last) gaps.push_back(e.states - last->states);
        last = &e;
    }
    ASSERT_FALSE(gaps.empty());
    EXPECT_EQ(gaps.size() % 129, 0u) << "whole frames of 130 bytes";
    EXPECT_EQ(std::count(gaps.begin(), gaps.end(), 640u), std::ptrdiff_t(gaps.size()));
}

// Every failure of a transfer, then a second press of 転送 on the same run, the board reset
// in between. A failure leaves the window in state 0 with its phase text and bar as they
// stood; the next press opens the port afresh at 19200 bit/s, whatever phase the failure
// came in. So the second transfer fails the same way where the board's fault stays, and goes
// through where the wrong answer came once (from the relay).
class WindowAgain : public testing::TestWithParam<Failure> {
protected:
    // Loads the image, runs the first transfer and checks how it ended; then the user resets
    // the board and presses 転送 again.
    void SetUp() override {
        const Failure& c = GetParam();
        const auto records = failureImage();
        dir.write("image.mot", motText(records));
        image = Image::from(records);
        sim = startSim(dir, c.faults, false, true);
        ASSERT_TRUE(sim->running()) << describe(*sim);
        relay = std::make_unique<Relay>(dir.file("com1"), c.replaceNth, c.replacement);
        setenv("COM1", relay->hostDevice().c_str(), 1);

        w = std::make_unique<Window>(dir.file("image.mot"));
        ASSERT_NO_FATAL_FAILURE(w->load());
        first = w->transfer();
        ASSERT_EQ(w->messages, std::vector<std::string>{c.message});
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.back(), failureView());
        EXPECT_TRUE(showsInOrder(first, failingView(kBoot)));
        firstBytes = relay->sentSoFar().size();

        sim->writeStdin("\n"); // the user resets the board
        second = w->transfer();
        w->closePort();
        sent = relay->sentSoFar();
        sim->signal(SIGTERM);
        ASSERT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 60s)) << describe(*sim);
        EXPECT_TRUE(w->exceptions.empty()) << w->exceptions.front();
        ASSERT_GT(sent.size(), firstBytes);
    }

    // What the window shows when the failure has come: state 0, the phase text of the phase
    // it came in, and the bar where it stood: in the boot phase one step per accepted echo of
    // the program after which a byte followed, in the write phase where the walk put it when
    // the failing frame went out.
    Snap failureView() const {
        const Failure& c = GetParam();
        if (c.failedFrame >= 0)
            return {"0",  kWrite, walk(image).positions.at(size_t(c.failedFrame)), int(image.end / kBlock),
                    true, false};
        const int echoed = std::clamp(int(c.bootBytes) - 3 - 1, 0, 479);
        return {"0", kBoot, echoed, 480, true, false};
    }

    // Every view of the failing transfer, up to the failure and then the failure's, with
    // `label4` the phase text the press found: the boot phase's states as far as it got with
    // the bar at 0, then one step per accepted echo; in the write phase the walk's views up to
    // the failing frame.
    std::vector<Snap> failingView(const std::string& label4) const {
        const Failure& c = GetParam();
        std::vector<Snap> v;
        if (c.failedFrame >= 0) {
            v = bootPhaseView(480, label4);
            addWritePhaseView(v, image, size_t(c.failedFrame) + 1);
        } else {
            // Host bytes after the sync: 0x55 (state 4 waits), the size (6, 8), the program (9).
            const char* states[] = {"1", "4", "6", "8"};
            for (size_t i = 0; i <= std::min<size_t>(c.bootBytes, 3); ++i)
                add(v, {states[i], label4, 0, 480, true, false});
            if (c.bootBytes > 3) {
                const int echoed = std::clamp(int(c.bootBytes) - 3 - 1, 0, 479);
                for (int p = 0; p <= echoed; ++p) add(v, {"9", label4, p, 480, true, false});
                if (c.bootBytes == 3 + 480) add(v, {"50", label4, 479, 480, true, false});
            }
        }
        Snap end = failureView();
        if (end.label4 == kBoot) end.label4 = label4;
        add(v, end);
        return v;
    }

    // Every byte the host sent from `from` to `to` at 19200 bit/s up to its write phase, which
    // begins with the 'S' after the sync bytes, 0x55, the size and the 480 program bytes, and
    // runs at 38400 bit/s.
    void expectRates(size_t from, size_t to, bool reachesWrite) const {
        size_t s = to;
        if (reachesWrite) {
            s = from;
            while (s < to && sent[s].byte == 0) ++s;
            s += 483;
            ASSERT_LT(s, to);
            EXPECT_EQ(sent[s].byte, 'S');
        }
        for (size_t i = from; i < to; ++i)
            EXPECT_EQ(sent[i].bps, i < s ? 19200u : 38400u)
                << "byte " << i << " " << hexBytes({sent[i].byte});
    }

    TempDir dir;
    Image image;
    std::unique_ptr<Child> sim;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<Window> w;
    std::vector<Snap> first, second;
    size_t firstBytes = 0;
    std::vector<Relay::Sent> sent;
};

// The board's fault stays: the second transfer fails as the first did, and shows the same
// but for the phase text the first one left.
class WindowAgainBoardFault : public WindowAgain {};

TEST_P(WindowAgainBoardFault, TheSecondTransferFailsTheSameWay) {
    const Failure& c = GetParam();
    EXPECT_TRUE(showsInOrder(second, failingView(failureView().label4)));
    EXPECT_EQ(w->messages, (std::vector<std::string>{c.message, c.message}));
    expectRates(0, firstBytes, c.failedFrame >= 0);
    expectRates(firstBytes, sent.size(), c.failedFrame >= 0);
}

// The wrong answer came once, from the relay: the second transfer writes the whole image.
class WindowAgainWrongAnswerOnce : public WindowAgain {};

TEST_P(WindowAgainWrongAnswerOnce, TheSecondTransferWritesTheImage) {
    const Failure& c = GetParam();
    EXPECT_TRUE(showsInOrder(second, successView(image, failureView().label4)));
    EXPECT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(readFile(dir.file("flash.bin")), image.flash());
    expectRates(0, firstBytes, c.failedFrame >= 0);
    expectRates(firstBytes, sent.size(), true);
}

std::vector<Failure> failuresWhere(bool boardFault) {
    std::vector<Failure> out;
    for (const Failure& f : failures())
        if ((f.replaceNth == 0) == boardFault) out.push_back(f);
    return out;
}

std::string caseName(const testing::TestParamInfo<Failure>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Failures, WindowAgainBoardFault, testing::ValuesIn(failuresWhere(true)), caseName);
INSTANTIATE_TEST_SUITE_P(Failures, WindowAgainWrongAnswerOnce, testing::ValuesIn(failuresWhere(false)),
                         caseName);

} // namespace
} // namespace e2e

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application->Initialize(argc, argv);
    Application->Title = "H8/3664";
    return RUN_ALL_TESTS();
}
