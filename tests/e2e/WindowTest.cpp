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

#include <functional>
#include <ostream>

#include "Image.h"
#include "Session.h"
#include "app/Unit1.h"
#include "vcl/Testing.h"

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

std::ostream& operator<<(std::ostream& os, const Snap& s)
{
    return os << "{" << s.label1 << " '" << s.label4 << "' " << s.position << "/" << s.max
              << (s.transferEnabled ? " 転送 on" : " 転送 off") << (s.openEnabled ? " 開く on}" : " 開く off}");
}

// Appends `s` unless it repeats the last one: ticks rewrite Label1 with nothing changed.
void add(std::vector<Snap>& v, const Snap& s)
{
    if (v.empty() || !(v.back() == s)) v.push_back(s);
}

// What the window shows through the boot phase, up to the erase result: states 1 to 8 with
// the bar at 0 of 480, then one step per accepted echo after which a byte follows.
std::vector<Snap> bootPhaseView(int echoes = 480)
{
    std::vector<Snap> v;
    for (const char* st : {"1", "4", "6", "8"}) add(v, {st, kBoot, 0, 480, true, false});
    add(v, {"9", kBoot, 0, 480, true, false});
    for (int p = 1; p < std::min(echoes, 480); ++p) add(v, {"9", kBoot, p, 480, true, false});
    if (echoes == 480) add(v, {"50", kBoot, 479, 480, true, false});
    return v;
}

// The whole view of a successful transfer of `image`.
std::vector<Snap> successView(const Image& image)
{
    auto v = bootPhaseView();
    const int max = int(image.end / kBlock);
    add(v, {"101", kWrite, 0, max, true, false});
    for (int p : walk(image).positions) add(v, {"101", kWrite, p, max, true, false});
    add(v, {"0", kDone, 0, max, true, false});
    return v;
}

// Drives the window and records what it shows.
class Window : public TObject {
public:
    explicit Window(const std::string& motPath)
    {
        vcl::testing::SetModalHook([this, motPath](vcl::testing::ModalBox& box) {
            if (box.Kind() == vcl::testing::ModalKind::OpenDialog) {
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
    ~Window() override
    {
        form->Label1->OnChange = TNotifyEvent();
        closePort();
        Application->OnException = TExceptionEvent();
        vcl::testing::SetModalHook({});
    }

    // The window keeps its port open after a transfer; close it while the board's device
    // still exists (closing a pseudo-terminal whose other side is gone fails).
    void closePort()
    {
        try {
            form->Comx1->Close();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "closing the port: " << e.what();
        }
    }

    Snap now() const
    {
        return {AnsiString(form->Label1->Caption), AnsiString(form->Label4->Caption),
                form->ProgressBar1->Position, form->ProgressBar1->Max, form->Button1->Enabled,
                form->BtnOpen->Enabled};
    }

    // Runs the window's message loop until `done` holds or `bound` has passed.
    bool runUntil(std::function<bool()> done, std::chrono::milliseconds bound)
    {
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
    void press()
    {
        snaps.clear();
        label1Writes = 0;
        recording_ = true;
        form->Button1->Click();
    }

    // One transfer: press 転送 and run until the window is back in state 0 with the
    // transfer's end shown (the done text, or a message box).
    std::vector<Snap> transfer()
    {
        const size_t before = messages.size();
        press();
        runUntil([&] { return form->FState == tsIdle && (now().label4 == kDone || messages.size() > before); }, 120s);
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
    void OnLabel1(TObject*)
    {
        ++label1Writes;
        if (recording_) add(snaps, now());
        check();
    }
    void OnException(TObject*, const Exception& e)
    {
        exceptions.push_back(e.Message());
        check();
    }
    void check()
    {
        if (until_ && until_()) loop_.quit();
    }

    QEventLoop loop_;
    std::function<bool()> until_;
    bool recording_ = false;
};

std::vector<Record> testImage()
{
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

TEST(Window, WholeTransferShowsStatesPhasesProgressAndButtons)
{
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

// After a failure the window is back in state 0 with the port open; a second press of 転送
// starts again from the sync, on the same port at the same rate, and the board, reset
// meanwhile, sees the same transfer again.
TEST(Window, AfterAFailureTheNextTransferStartsAgain)
{
    TempDir dir;
    const auto records = testImage();
    dir.write("image.mot", motText(records));
    auto sim = startSim(dir, {"erase-fail"}, false, true);
    ASSERT_TRUE(sim->running()) << describe(*sim);
    setenv("COM1", dir.file("com1").c_str(), 1);

    Window w(dir.file("image.mot"));
    w.form->BtnOpen->Click();
    ASSERT_EQ(w.form->FFileLoaded, 1);
    auto want = bootPhaseView();
    want.push_back({"0", kBoot, 479, 480, true, false});
    const std::string message = "フラッシュ消去異常\r\nターゲットリセット";

    EXPECT_EQ(w.transfer(), want);
    EXPECT_EQ(w.messages, std::vector<std::string>{message});
    sim->writeStdin("\n");
    EXPECT_EQ(w.transfer(), want);
    EXPECT_EQ(w.messages, (std::vector<std::string>{message, message}));
    EXPECT_TRUE(w.exceptions.empty()) << w.exceptions.front();

    w.closePort();
    sim->signal(SIGTERM);
    ASSERT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 60s)) << describe(*sim);
    // Twice the boot phase on the line: sync bytes, 0x55, the size and the program.
    std::vector<uint8_t> boot{0x55, 0x01, 0xE0};
    const auto prog = writeControlProgram();
    boot.insert(boot.end(), prog.begin(), prog.end());
    std::vector<uint8_t> rx = Trace::read(dir.file("trace")).received();
    for (int round = 0; round < 2; ++round) {
        const auto syncEnd = std::find_if(rx.begin(), rx.end(), [](uint8_t b) { return b != 0; });
        EXPECT_NE(syncEnd, rx.begin()) << "no sync byte in transfer " << round + 1;
        rx.erase(rx.begin(), syncEnd);
        ASSERT_GE(rx.size(), boot.size()) << hexBytes(rx);
        EXPECT_TRUE(std::equal(boot.begin(), boot.end(), rx.begin())) << "transfer " << round + 1 << ": " << hexBytes(rx);
        rx.erase(rx.begin(), rx.begin() + boot.size());
    }
    EXPECT_TRUE(rx.empty()) << hexBytes(rx);
}

// After a failure in the write phase the port stays open at 38400 bit/s, and the next press
// of 転送 sends its sync bytes at that rate. The line is watched through a relay, which
// sees the rate of every byte: the first transfer's boot phase at 19200, its write phase
// and everything after at 38400.
TEST(Window, AfterAWritePhaseFailureTheNextTransferSyncsAt38400)
{
    TempDir dir;
    auto records = testImage();
    records.push_back({1, 0x0010, {0x00}}); // bit 0 at 0x0010 never programs: 'F'
    dir.write("image.mot", motText(records));
    const int blocks = int(Image::from(records).end / kBlock);
    auto sim = startSim(dir, {"stuck=0010:01"}, false, true);
    ASSERT_TRUE(sim->running()) << describe(*sim);
    Relay relay(dir.file("com1"), 0, 0);
    setenv("COM1", relay.hostDevice().c_str(), 1);

    Window w(dir.file("image.mot"));
    w.form->BtnOpen->Click();
    ASSERT_EQ(w.form->FFileLoaded, 1);
    const auto first = w.transfer();
    ASSERT_EQ(w.messages, std::vector<std::string>{"書き込み異常46\r\nターゲットリセット"});
    ASSERT_FALSE(first.empty());
    // The failure leaves the phase text and the bar (one frame sent) as they stand.
    EXPECT_EQ(first.back(), (Snap{"0", kWrite, 1, blocks, true, false}));
    const size_t firstBytes = relay.sentSoFar().size();

    // The board is reset; a target that does not answer keeps the window in state 1.
    sim->writeStdin("\n");
    w.press();
    const int ticks = 5;
    w.runUntil([&] { return w.label1Writes >= ticks; }, 60s);
    EXPECT_GE(w.label1Writes, ticks);
    EXPECT_EQ(w.snaps, std::vector<Snap>{(Snap{"1", kWrite, 0, 480, true, false})});
    EXPECT_EQ(w.messages.size(), 1u);
    w.closePort();
    const auto sent = relay.sentSoFar();

    // The write phase's 'S' follows the sync bytes, 0x55, the size and the 480 program bytes.
    const auto sync = std::find_if(sent.begin(), sent.end(), [](const Relay::Sent& s) { return s.byte != 0; });
    ASSERT_GT(sent.end() - sync, 483);
    const auto start = sync + 483;
    EXPECT_EQ(start->byte, 'S');
    ASSERT_GT(sent.size(), firstBytes);
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        const size_t i = size_t(it - sent.begin());
        EXPECT_EQ(it->bps, it < start ? 19200u : 38400u) << "byte " << i << " (" << hexBytes({it->byte}) << ")";
        if (i >= firstBytes) {
            EXPECT_EQ(it->byte, 0x00) << "byte " << i << " of the second transfer";
        }
    }
    sim->signal(SIGTERM);
    ASSERT_TRUE(Child::waitAll({sim.get()}, Clock::now() + 60s)) << describe(*sim);
}

} // namespace
} // namespace e2e

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application->Initialize(argc, argv);
    Application->Title = "H8/3664";
    return RUN_ALL_TESTS();
}
