// The window itself through whole transfers against h8sim: TForm1 in this process on Qt's
// offscreen platform, COM1 mapped to the board's pseudo-terminal, its message boxes and open
// dialog answered through the framework's test seam. What the user sees (Label1, Label4, the
// progress bar, the buttons) is sampled each time the window rewrites Label1, which it does
// after every received byte and on every tick.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>

#include "Image.h"
#include "Session.h"
#include "app/Unit1.h"
#include "vcl/Headless.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kBoot = "ブート転送";
const std::string kWrite = " アプリケーション転送 ";
const std::string kDone = " 書き込み完了 ";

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

// The whole view of a successful transfer of `image`.
std::vector<Snap> successView(const Image& image, const std::string& label4 = kBoot) {
    auto v = bootPhaseView(480, label4);
    const int max = int(image.end / kBlock);
    add(v, {"101", kWrite, 0, max, true, false});
    for (int p : walk(image).positions) add(v, {"101", kWrite, p, max, true, false});
    add(v, {"0", kDone, 0, max, true, false});
    return v;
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

private:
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

std::vector<Record> testImage() {
    // Data in blocks 0x0000 and 0x0500 only, so the walk skips and sends blank blocks, and
    // the bar's last step passes its maximum.
    std::vector<Record> rs;
    for (uint32_t at : {0x0000u, 0x0500u})
        for (uint32_t k = 0; k < 0x80; k += 32) {
            std::vector<uint8_t> d(32);
            for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(at / 16 + k + i);
            rs.push_back({1, at + k, d});
        }
    return rs;
}

TEST(Window, WholeTransferShowsStatesPhasesProgressAndButtons) {
    TempDir dir;
    const auto records = testImage();
    dir.write("image.mot", motText(records));
    const Image image = Image::from(records);
    auto sim = startSim(dir, {}, true);
    ASSERT_TRUE(sim->running()) << describe(*sim);
    setenv("COM1", dir.file("com1").c_str(), 1);

    Window w(dir.file("image.mot"));
    EXPECT_FALSE(w.form->Button1->Enabled) << "転送 before a file is loaded";
    w.form->BtnOpen->Click();
    ASSERT_EQ(w.form->FFileLoaded, 1);
    EXPECT_EQ(w.now().label4, kBoot);
    EXPECT_TRUE(w.now().transferEnabled);
    EXPECT_FALSE(w.now().openEnabled);

    const auto seen = w.transfer();
    EXPECT_EQ(seen, successView(image));
    EXPECT_TRUE(w.messages.empty()) << w.messages.front();
    EXPECT_TRUE(w.exceptions.empty()) << w.exceptions.front();

    ASSERT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 60s)) << describe(*sim);
    w.closePort();
    EXPECT_EQ(readFile(dir.file("flash.bin")), image.flash());
}

// Board after board: three transfers in one run of the window, the board reset between
// them. Each runs the whole protocol from 19200 bit/s and leaves exactly the image in flash.
TEST(Window, TransfersOneAfterAnotherEachWriteTheImage) {
    TempDir dir;
    const auto records = testImage();
    dir.write("image.mot", motText(records));
    const Image image = Image::from(records);
    auto sim = startSim(dir, {}, false, true);
    ASSERT_TRUE(sim->running()) << describe(*sim);
    setenv("COM1", dir.file("com1").c_str(), 1);

    Window w(dir.file("image.mot"));
    w.form->BtnOpen->Click();
    ASSERT_EQ(w.form->FFileLoaded, 1);
    std::vector<TransferResult> ends;
    w.form->OnTransferEnd = [&](TransferResult r, const AnsiString&) { ends.push_back(r); };
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("transfer " + std::to_string(n));
        // The board writes its flash out when the write-control program stops.
        std::remove(dir.file("flash.bin").c_str());
        EXPECT_EQ(w.transfer(), successView(image, n == 1 ? kBoot : kDone));
        EXPECT_EQ(ends, std::vector<TransferResult>(size_t(n), TransferResult::Written));
        EXPECT_TRUE(w.runUntil([&] { return readFile(dir.file("flash.bin")) == image.flash(); }, 30s))
            << "the board's flash after the transfer";
        sim->writeStdin("\n"); // the user resets the board
    }
    EXPECT_TRUE(w.messages.empty()) << w.messages.front();
    EXPECT_TRUE(w.exceptions.empty()) << w.exceptions.front();
    w.closePort();
    sim->signal(SIGTERM);
    EXPECT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 60s)) << describe(*sim);
}

// The board's line goes away in the middle of a transfer (h8sim killed: its pseudo-terminal
// hangs up, as a USB adapter pulled out does): the transfer ends at once with the message
// naming the device, state 0, the port closed. A new board linked at the same path is then
// written by the next press.
class WindowLineLost : public testing::TestWithParam<int> {};

TEST_P(WindowLineLost, TheTransferEndsAndANewBoardOnThePathIsWritten) {
    const int state = GetParam();
    TempDir dir;
    const auto records = testImage();
    dir.write("image.mot", motText(records));
    const Image image = Image::from(records);
    auto sim = startSim(dir, {}, false);
    ASSERT_TRUE(sim->running()) << describe(*sim);
    setenv("COM1", dir.file("com1").c_str(), 1);

    Window w(dir.file("image.mot"));
    w.form->BtnOpen->Click();
    ASSERT_EQ(w.form->FFileLoaded, 1);
    std::vector<TransferResult> ends;
    w.form->OnTransferEnd = [&](TransferResult r, const AnsiString&) { ends.push_back(r); };
    w.press();
    ASSERT_TRUE(
        w.runUntil([&] { return w.form->FState == state && w.form->ProgressBar1->Position >= 2; }, 60s));
    sim->signal(SIGKILL);
    ASSERT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 30s)) << describe(*sim);
    ASSERT_TRUE(w.runUntil([&] { return !ends.empty(); }, 30s)) << "state " << w.form->FState;
    EXPECT_EQ(ends, std::vector<TransferResult>{TransferResult::LineLost});
    EXPECT_EQ(w.messages, std::vector<std::string>{"通信回線切断\r\n" + dir.file("com1") +
                                                   ": Input/output error\r\nターゲットリセット"});
    EXPECT_EQ(w.form->FState, tsIdle);
    EXPECT_EQ(w.now().label1, "0");
    EXPECT_FALSE(w.form->Comx1->IsOpen());

    auto next = startSim(dir, {}, false);
    ASSERT_TRUE(next->running()) << describe(*next);
    EXPECT_EQ(w.transfer(), successView(image, state == tsWrite ? kWrite : kBoot));
    EXPECT_EQ(ends, (std::vector<TransferResult>{TransferResult::LineLost, TransferResult::Written}));
    EXPECT_TRUE(w.runUntil([&] { return readFile(dir.file("flash.bin")) == image.flash(); }, 30s))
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

// The write phase at 250000 bit/s (WriteRate): the download carries the program with its
// bit-rate byte for that rate, the window reopens the port at it through the serial layer's
// custom-rate path, and the board, which reads the rate the host set, receives every frame:
// the flash holds the image, and the view is that of any transfer. The bytes of a frame
// follow one another one frame time at 250000 bit/s apart (10 bits, 640 states).
TEST(Window, WholeTransferWithTheWritePhaseAt250000) {
    TempDir dir;
    const auto records = testImage();
    dir.write("image.mot", motText(records));
    const Image image = Image::from(records);
    auto sim = startSim(dir, {}, true);
    ASSERT_TRUE(sim->running()) << describe(*sim);
    setenv("COM1", dir.file("com1").c_str(), 1);

    Window w(dir.file("image.mot"));
    w.form->WriteRate = 250000;
    w.form->BtnOpen->Click();
    ASSERT_EQ(w.form->FFileLoaded, 1);
    EXPECT_EQ(w.transfer(), successView(image));
    EXPECT_TRUE(w.messages.empty()) << w.messages.front();
    EXPECT_TRUE(w.exceptions.empty()) << w.exceptions.front();
    ASSERT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 60s)) << describe(*sim);
    w.closePort();
    EXPECT_EQ(readFile(dir.file("flash.bin")), image.flash());

    // The gaps between host bytes that follow one another on the line in the write phase.
    const Trace trace = Trace::read(dir.file("trace"));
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
struct AgainCase {
    const char* name;
    std::vector<std::string> faults;
    size_t replaceNth = 0; // the board's byte number replaceNth reaches the host as replacement
    uint8_t replacement = 0;
    std::string message;
    std::string label4; // shown when the failure came
    int position = 0;   // the bar then
    bool writePhase = false;
};

std::ostream& operator<<(std::ostream& os, const AgainCase& c) { return os << c.name; }

std::vector<AgainCase> againCases() {
    const std::string reset = "\r\nターゲットリセット";
    const auto prog = writeControlProgram();
    char echo[32];
    std::snprintf(echo, sizeof echo, "echo=5:%02X", uint8_t(~prog.at(5)));
    char echoText[3];
    std::snprintf(echoText, sizeof echoText, "%02X", uint8_t(~prog.at(5)));
    // Board bytes: 1 sync answer, 2 answer to 0x55, 3-4 size echoes, 487 the 'D' after the
    // first frame. Bit 0 at 0x0010 (a 0 in the image) never programs: 'F' for block 0.
    return {
        {"WrongAnswerToSync", {"sync=12"}, 0, 0, "受信文字異常12" + reset, kBoot, 0},
        {"WrongAnswerTo55", {}, 2, 0xA5, "受信文字異常A5" + reset, kBoot, 0},
        {"WrongEchoOfSizeHigh", {}, 3, 0x02, "受信文字異常02" + reset, kBoot, 0},
        {"WrongEchoOfSizeLow", {}, 4, 0xE1, "受信文字異常E1" + reset, kBoot, 0},
        {"WrongEcho", {echo}, 0, 0, "受信文字異常" + std::string(echoText) + reset, kBoot, 5},
        {"EraseFailure", {"erase-fail"}, 0, 0, "フラッシュ消去異常" + reset, kBoot, 479},
        {"TargetAnswersF", {"stuck=0010:01"}, 0, 0, "書き込み異常46" + reset, kWrite, 1, true},
        {"StrayByteInWritePhase", {}, 487, 0x12, "受信文字異常12" + reset, kWrite, 1, true},
    };
}

class WindowAgain : public testing::TestWithParam<AgainCase> {};

TEST_P(WindowAgain, AfterTheFailureTheNextTransferStartsFromIdle) {
    const AgainCase& c = GetParam();
    TempDir dir;
    auto records = testImage();
    records.push_back({1, 0x0010, {0x00}});
    dir.write("image.mot", motText(records));
    const Image image = Image::from(records);
    const int blocks = int(image.end / kBlock);
    auto sim = startSim(dir, c.faults, false, true);
    ASSERT_TRUE(sim->running()) << describe(*sim);
    Relay relay(dir.file("com1"), c.replaceNth, c.replacement);
    setenv("COM1", relay.hostDevice().c_str(), 1);

    Window w(dir.file("image.mot"));
    w.form->BtnOpen->Click();
    ASSERT_EQ(w.form->FFileLoaded, 1);
    const auto first = w.transfer();
    ASSERT_EQ(w.messages, std::vector<std::string>{c.message});
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), (Snap{"0", c.label4, c.position, c.writePhase ? blocks : 480, true, false}));
    const size_t firstBytes = relay.sentSoFar().size();

    sim->writeStdin("\n"); // the user resets the board
    const auto second = w.transfer();
    w.closePort();
    const auto sent = relay.sentSoFar();
    sim->signal(SIGTERM);
    ASSERT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 60s)) << describe(*sim);
    EXPECT_TRUE(w.exceptions.empty()) << w.exceptions.front();

    if (c.replaceNth) {
        EXPECT_EQ(second, successView(image, c.label4));
        EXPECT_EQ(w.messages.size(), 1u);
        EXPECT_EQ(readFile(dir.file("flash.bin")), image.flash());
    } else {
        // The same view, but for the phase text the first transfer left.
        auto again = first;
        for (Snap& snap : again)
            if (snap.label4 == kBoot) snap.label4 = c.label4;
        EXPECT_EQ(second, again);
        EXPECT_EQ(w.messages, (std::vector<std::string>{c.message, c.message}));
    }

    // The rate of every byte the host sent. Each transfer is at 19200 bit/s up to its write
    // phase, which begins with the 'S' after the sync bytes, 0x55, the size and the 480
    // program bytes, and runs at 38400 bit/s.
    ASSERT_GT(sent.size(), firstBytes);
    auto rates = [&](size_t from, size_t to, unsigned bps) {
        for (size_t i = from; i < std::min(to, sent.size()); ++i)
            EXPECT_EQ(sent[i].bps, bps) << "byte " << i << " " << hexBytes({sent[i].byte});
    };
    auto phases = [&](size_t from, size_t to, bool reachesWrite) {
        if (!reachesWrite) return rates(from, to, 19200);
        size_t s = from;
        while (s < to && sent[s].byte == 0) ++s;
        s += 483;
        ASSERT_LT(s, to);
        EXPECT_EQ(sent[s].byte, 'S');
        rates(from, s, 19200);
        rates(s, to, 38400);
    };
    phases(0, firstBytes, c.writePhase);
    phases(firstBytes, sent.size(), c.writePhase || c.replaceNth != 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, WindowAgain, testing::ValuesIn(againCases()),
                         [](const testing::TestParamInfo<AgainCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
} // namespace e2e

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application->Initialize(argc, argv);
    Application->Title = "H8/3664";
    return RUN_ALL_TESTS();
}
