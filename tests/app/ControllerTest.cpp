// The transfer controller against the serial layer's virtual line: the test plays the
// chip's boot ROM and the write-control program, and checks every byte the window sends.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "target/WriteControlProgram.h"
#include "tests/app/FormFixture.h"
#include "winapi/Errors.h"
#include "winapi/testing/VirtualLine.h"

namespace {

using Bytes = std::vector<BYTE>;

// One report of OnTransferEnd, with what the window showed when it came.
struct End {
    TransferResult result;
    std::string text;
    int state;
    std::string label1;
    std::size_t boxes; // message and exception boxes shown so far
    bool operator==(const End&) const = default;
};

void PrintTo(const End& e, std::ostream* os) {
    *os << "{" << int(e.result) << " '" << e.text << "' state " << e.state << " label " << e.label1
        << " boxes " << e.boxes << "}";
}

class ControllerTest : public FormTest {
protected:
    ControllerTest() : line_("app-controller-" + std::to_string(++lines_)) {}

    void SetUp() override {
        setenv("COM1", line_.device().c_str(), 1);
        setenv("COM2", "virtual:no-such-line", 1);
        FormTest::SetUp();
        Form1->OnTransferEnd = [this](TransferResult r, const AnsiString& text) {
            ends.push_back({r, text, Form1->FState, AnsiString(Form1->Label1->Caption),
                            messages.size() + exceptions.size()});
        };
    }

    void TearDown() override {
        FormTest::TearDown();
        unsetenv("COM1");
        unsetenv("COM2");
    }

    // The next `n` bytes the window put on the line (waits for them).
    Bytes Sent(std::size_t n) {
        while (sent_.size() < n) {
            const Bytes got = line_.waitFor(n - sent_.size());
            if (got.empty()) break;
            sent_.insert(sent_.end(), got.begin(), got.end());
        }
        const std::size_t k = std::min(n, sent_.size());
        Bytes out(sent_.begin(), sent_.begin() + static_cast<long>(k));
        sent_.erase(sent_.begin(), sent_.begin() + static_cast<long>(k));
        return out;
    }

    // Whatever is on the line now, without waiting.
    Bytes SentSoFar() {
        const Bytes got = line_.take();
        sent_.insert(sent_.end(), got.begin(), got.end());
        Bytes out;
        out.swap(sent_);
        return out;
    }

    // The far end sends `bytes`; returns once the window has processed all of them.
    void Reply(const Bytes& bytes) {
        const auto want = Form1->FRxTotal + bytes.size();
        line_.send(bytes);
        RunUntil([&] { return Form1->FRxTotal >= want; }, "the window to take the reply's bytes");
    }

    // Lets `n` ticks of the window's timer pass.
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) {
            Form1->Label1->Caption = "-";
            RunUntil([] { return AnsiString(Form1->Label1->Caption) != "-"; },
                     "a tick of the window's timer");
        }
    }

    void Load(const std::string& text) { Open(WriteFile(text)); }

    // Press "転送", answer the sync; returns with the 0x55 taken off the line.
    void Synchronise() {
        Form1->Button1->Click();
        ASSERT_EQ(Form1->FState, tsSync);
        Reply({0x00});
        RunUntil([] { return Form1->FState != tsSync; });
        ASSERT_EQ(Form1->FState, tsBootAck);
        Bytes b;
        do {
            b = Sent(1);
            ASSERT_EQ(b.size(), 1u);
            if (b[0] != 0x55) {
                ASSERT_EQ(b[0], 0x00) << "only sync bytes before 0x55";
            }
        } while (b[0] != 0x55);
    }

    // Up to the erase: the size with its echo and the program byte by byte.
    void BootToErase() {
        Synchronise();
        Reply({0xAA});
        ASSERT_EQ(Sent(1), Bytes{0x01});
        Reply({0x01});
        ASSERT_EQ(Sent(1), Bytes{0xE0});
        Reply({0xE0});
        for (int i = 0; i < 480; ++i) {
            const Bytes b = Sent(1);
            ASSERT_EQ(b, Bytes{program_[i]}) << "program byte " << i;
            ASSERT_EQ(Form1->FState, tsDownload);
            Reply(b);
        }
        ASSERT_EQ(Form1->FState, tsErase);
    }

    void ToWritePhase() {
        BootToErase();
        Reply({0xAA});
        ASSERT_EQ(Form1->FState, tsWrite);
        ASSERT_EQ(Sent(1), Bytes{'S'});
    }

    // Up to where the window waits in state `stage` for the chip's answer: 1 the sync (the
    // press), 4 the boot ack, 6 and 8 the echoes of the size, 9 the first program byte's echo,
    // 50 the erase result, 101 the first 'D'.
    void ToStage(int stage) {
        switch (stage) {
        case tsSync: Form1->Button1->Click(); return;
        case tsErase: BootToErase(); return;
        case tsWrite: ToWritePhase(); return;
        }
        Synchronise();
        // The boot ack and the size's two echoes, each followed by the window's next byte.
        const Bytes answers{0xAA, 0x01, 0xE0};
        const int n = stage == tsSizeHigh ? 1 : stage == tsSizeLow ? 2 : stage == tsDownload ? 3 : 0;
        for (int i = 0; i < n; ++i) {
            Reply({answers[i]});
            Sent(1);
        }
        ASSERT_EQ(Form1->FState, stage);
    }

    // Answers 'D' until the window ends the write; returns the addresses of the frames it
    // sent, each checked against the image.
    std::vector<std::uint32_t> Walk() {
        std::vector<std::uint32_t> frames;
        while (true) {
            Reply({'D'});
            if (Form1->FState == tsIdle) {
                EXPECT_EQ(Sent(1), Bytes{0xFF});
                return frames;
            }
            const Bytes f = Sent(130);
            if (f.size() != 130) {
                ADD_FAILURE() << "short frame";
                return frames;
            }
            const std::uint32_t at = (f[0] << 8) | f[1];
            for (int i = 0; i < 128; ++i)
                if (f[2 + i] != Form1->FImage[at + i]) {
                    ADD_FAILURE() << "frame " << std::hex << at << " byte " << i;
                    break;
                }
            frames.push_back(at);
            // The controls follow the passes on the tick, at most every ViewPeriod. Reply
            // returned after the pass (the bar's steps included); a count of ticks says nothing
            // of the time (ticks may come closer than 10 ms, and a tick that is not due still
            // rewrites Label1), so the last block of the flash, the frame whose bar the tests
            // read, is shown by a tick that begins a ViewPeriod after the pass.
            if (at == LastFlashBlock) {
                const auto passed = std::chrono::steady_clock::now();
                RunUntil([passed] { return std::chrono::steady_clock::now() - passed >= TForm1::ViewPeriod; },
                         "a view period after the last flash block's pass");
                Ticks(1);
            }
            positions_.push_back(Form1->ProgressBar1->Position);
            if (frames.size() > 256) {
                ADD_FAILURE() << "walk does not end";
                return frames;
            }
        }
    }

    // After a port error: the transfer ended with `text` in the application's box alone
    // (state 0, shown on the next ticks), and the next press writes the image.
    void EndedOnPortErrorAndTheNextOneRuns(const std::string& text) {
        ASSERT_EQ(exceptions, std::vector<std::string>{text});
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(Form1->FState, tsIdle);
        EXPECT_EQ(ends, std::vector<End>{(End{TransferResult::PortError, text, 0, "0", 1})});
        Ticks(2);
        EXPECT_EQ(AnsiString(Form1->Label1->Caption), "0");

        SentSoFar();
        ToWritePhase();
        EXPECT_EQ(Walk(), std::vector<std::uint32_t>{0x0000});
        EXPECT_EQ(ends.size(), 2u);
        EXPECT_EQ(ends.back().result, TransferResult::Written);
        EXPECT_EQ(exceptions.size(), 1u);
    }

    std::vector<End> ends;
    std::vector<int> positions_; // the bar shown after each frame of Walk()
    static inline int lines_ = 0;
    winapi::VirtualLine line_;
    Bytes sent_;
    // The write-control program as the download must carry it.
    Bytes program_{std::begin(WriteControlProgram), std::end(WriteControlProgram)};
};

// One data byte (value 0x00) at each address.
std::string Image(std::initializer_list<std::uint32_t> addresses) {
    std::string text;
    for (std::uint32_t a : addresses)
        text += "S104" + IntToHex(a, 4) + "00" + IntToHex(~(4 + (a >> 8) + a) & 0xFF, 2) + "\n";
    return text;
}

TEST_F(ControllerTest, WholeTransferFollowsTheProtocol) {
    // Data in the blocks at 0x0000 and 0x0180 only, last byte at 0x01FF: ImageEnd 0x0200.
    Load(Image({0x0000, 0x0180, 0x01FF}));
    ASSERT_EQ(ImageEnd, 0x200u);
    ToWritePhase();
    EXPECT_EQ(Form1->ProgressBar1->Position, 0);
    EXPECT_EQ(line_.opens(), 2u);
    EXPECT_EQ(line_.dcb().BaudRate, 38400u);
    EXPECT_EQ(AnsiString(Form1->Label4->Caption), msg::WritePhase);
    EXPECT_EQ(Form1->ProgressBar1->Max, 4);

    const std::vector<std::uint32_t> frames = Walk();
    EXPECT_EQ(frames, (std::vector<std::uint32_t>{0x0000, 0x0100, 0x0180}));
    EXPECT_EQ(AnsiString(Form1->Label4->Caption), msg::WriteDone);
    EXPECT_EQ(Form1->ProgressBar1->Position, 0);
    EXPECT_EQ(AnsiString(Form1->Label1->Caption), "0");
    EXPECT_TRUE(line_.isOpen());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(exceptions.empty());
    EXPECT_EQ(ends, std::vector<End>{(End{TransferResult::Written, msg::WriteDone, 0, "0", 0})});
    // The frame went out in one write.
    const auto writes = line_.writes();
    EXPECT_NE(std::find(writes.begin(), writes.end(), 130u), writes.end());
}

// WriteRate: the download carries the bit-rate byte for the rate, and the write phase opens
// the port at it. A rate the chip cannot make leaves the program and 38400 as they are.
TEST_F(ControllerTest, WriteRateSetsTheProgramsBitRateByteAndThePortsRate) {
    struct Case {
        std::uint32_t writeRate;
        BYTE bitRateByte;
        DWORD portRate;
    };
    const Case cases[] = {{38400, 12, 38400},  {62500, 7, 62500},   {125000, 3, 125000},  {250000, 1, 250000},
                          {500000, 0, 500000}, {115200, 12, 38400}, {1000000, 12, 38400}, {0, 12, 38400}};
    Load(Image({0x0000}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writeRate);
        // Each case runs on a port of its own: a window keeps its port open after a transfer.
        Form1->Comx1->Close();
        Form1->WriteRate = c.writeRate;
        program_.assign(std::begin(WriteControlProgram), std::end(WriteControlProgram));
        program_[WriteControlProgramBitRateOffset] = c.bitRateByte;
        ToWritePhase();
        EXPECT_EQ(line_.dcb().BaudRate, c.portRate);
        EXPECT_EQ(Walk(), std::vector<std::uint32_t>{0x0000});
        EXPECT_EQ(AnsiString(Form1->Label4->Caption), msg::WriteDone);
        Form1->Comx1->BaudRate = 0;
        Form1->Comx1->BaudRateStd = cbr19200;
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(exceptions.empty());
}

TEST_F(ControllerTest, BootPhaseRunsAt19200AndStepsTheBarPerEcho) {
    Load(Image({0}));
    Synchronise();
    EXPECT_EQ(line_.dcb().BaudRate, 19200u);
    EXPECT_EQ(Form1->ProgressBar1->Max, 480);
    EXPECT_EQ(Form1->ProgressBar1->Position, 0);
    EXPECT_EQ(AnsiString(Form1->Label1->Caption), "4");
    Reply({0xAA});
    Sent(1);
    Reply({0x01});
    Sent(1);
    Reply({0xE0});
    // The bar follows the passes on the tick; each step comes to show before the next echo.
    for (int i = 0; i < 480; ++i) {
        RunUntil([i] { return Form1->ProgressBar1->Position >= i; });
        ASSERT_EQ(Form1->ProgressBar1->Position, i);
        Reply(Sent(1));
    }
    // The last echo sends nothing: the boot ROM erases now.
    RunUntil([] { return AnsiString(Form1->Label1->Caption) == "50"; });
    EXPECT_EQ(Form1->ProgressBar1->Position, 479);
    EXPECT_EQ(Form1->FState, tsErase);
    Ticks(2);
    EXPECT_EQ(SentSoFar(), Bytes{});
}

// A wrong answer in each state: the message, state 0, and nothing more on the line.
struct FailCase {
    const char* name;
    int stage; // 1 sync, 4 boot ack, 6 size high, 8 size low, 9 first echo, 50 erase, 101 write
    Bytes answer;
    std::string message;
};

const std::vector<FailCase> kFailCases = {
    {"sync_answer_not_zero", 1, {0x12}, msg::BadByte(0x12)},
    {"sync_last_byte_decides", 1, {0x00, 0x34}, msg::BadByte(0x34)},
    {"boot_ack", 4, {0x0A}, msg::BadByte(0x0A)},
    {"size_high_echo", 6, {0xFE}, msg::BadByte(0xFE)},
    {"size_low_echo", 8, {0x01}, msg::BadByte(0x01)},
    {"program_echo",
     9,
     {static_cast<BYTE>(WriteControlProgram[0] ^ 0x5A)},
     msg::BadByte(WriteControlProgram[0] ^ 0x5A)},
    {"erase_failed", 50, {0xFF}, msg::EraseFailed},
    {"erase_other", 50, {0x12}, msg::BadByte(0x12)},
    {"write_failed", 101, {'F'}, msg::WriteFailed('F')},
    {"write_other", 101, {'X'}, msg::BadByte('X')},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ControllerFailTest : public ControllerTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ControllerFailTest, EndsWithTheMessageAndSendsNothingMore) {
    const FailCase& c = GetParam();
    Load(Image({0}));
    std::vector<int> stateAtBox;
    onMessage = [&](const std::string&) { stateAtBox.push_back(Form1->FState); };

    ToStage(c.stage);
    if (c.stage == 1) {
        line_.send(c.answer);
        RunUntil([] { return Form1->FState != tsSync; });
    } else {
        Reply(c.answer);
    }
    EXPECT_EQ(messages, std::vector<std::string>{c.message});
    EXPECT_EQ(stateAtBox, std::vector<int>{0});
    EXPECT_EQ(Form1->FState, tsIdle);
    EXPECT_EQ(ends, std::vector<End>{(End{TransferResult::Failed, c.message, 0, "0", 1})});
    Ticks(2);
    EXPECT_EQ(AnsiString(Form1->Label1->Caption), "0");
    const Bytes after = SentSoFar();
    if (c.stage == 1) {
        // Sync bytes of the ticks before the failing one are still on the line; nothing else.
        for (BYTE b : after) EXPECT_EQ(b, 0x00);
    } else {
        EXPECT_EQ(after, Bytes{});
    }
    EXPECT_TRUE(line_.isOpen());
    EXPECT_EQ(line_.dcb().BaudRate, c.stage == 101 ? 38400u : 19200u);
}

INSTANTIATE_TEST_SUITE_P(States, ControllerFailTest, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes that come in one piece with a byte whose step belongs to the window's thread (a box,
// the switch of the port, the end): the event thread's pass hands them over, and they are
// taken in order after that step, in the state it left.
struct InOnePieceCase {
    const char* name;
    int stage;             // as in kFailCases
    Bytes piece;           // what the far end sends there, at once
    Bytes sent;            // what the window sends for it: these bytes first ...
    std::size_t sentCount; // ... and this many in all
    int state;             // where the window is then
    std::vector<std::string> messages;
};

const std::vector<InOnePieceCase> kInOnePieceCases = {
    // The echo goes through and the next program byte out; the wrong byte behind it ends it.
    {"echo_then_wrong_byte",
     9,
     {static_cast<BYTE>(WriteControlProgram[0]), 0x5A},
     {static_cast<BYTE>(WriteControlProgram[1])},
     1,
     tsIdle,
     {msg::BadByte(0x5A)}},
    // The port is closed and reopened at 38400 between the two; 'D' is answered there.
    {"erase_result_then_d", 50, {0xAA, 'D'}, {'S', 0x00, 0x00}, 1 + 130, tsWrite, {}},
    // The frame for block 0, then the end; what follows finds the window idle.
    {"frame_end_then_stray_byte", 101, {'D', 'D', 0x12}, {0x00, 0x00}, 130 + 1, tsIdle, {}},
    // The first failure ends the transfer; the second wrong byte finds it idle.
    {"two_wrong_bytes", 4, {0x0A, 0x0B}, {}, 0, tsIdle, {msg::BadByte(0x0A)}},
};

void PrintTo(const InOnePieceCase& c, std::ostream* os) { *os << c.name; }

class ControllerInOnePieceTest : public ControllerTest,
                                 public ::testing::WithParamInterface<InOnePieceCase> {};

TEST_P(ControllerInOnePieceTest, BytesAfterAStepOfTheWindowsThreadFollowInOrder) {
    const InOnePieceCase& c = GetParam();
    Load(Image({0}));
    ToStage(c.stage);
    Reply(c.piece);
    const Bytes sent = Sent(c.sentCount);
    ASSERT_EQ(sent.size(), c.sentCount);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + long(c.sent.size())), c.sent);
    if (c.state == tsIdle && c.messages.empty()) {
        EXPECT_EQ(sent.back(), 0xFF) << "the end byte last";
    }
    EXPECT_EQ(Form1->FState, c.state);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(line_.dcb().BaudRate, c.stage >= tsErase ? 38400u : 19200u);
    Ticks(2);
    EXPECT_EQ(SentSoFar(), Bytes{});
    EXPECT_TRUE(exceptions.empty());
}

INSTANTIATE_TEST_SUITE_P(Pieces, ControllerInOnePieceTest, ::testing::ValuesIn(kInOnePieceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, WithoutAnswerSyncGoesOutOnEveryTick) {
    Load(Image({0}));
    Form1->Button1->Click();
    EXPECT_EQ(Sent(1), Bytes{0x00});
    Ticks(3);
    // A 0x00 for each tick.
    EXPECT_EQ(Sent(3), Bytes(3, 0x00));
    EXPECT_EQ(AnsiString(Form1->Label1->Caption), "1");
    EXPECT_EQ(Form1->FState, tsSync);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ControllerTest, LaterSyncByteDecides) {
    Load(Image({0}));
    Form1->Button1->Click();
    Reply({0x34, 0x00});
    RunUntil([] { return Form1->FState != tsSync; });
    EXPECT_EQ(Form1->FState, tsBootAck);
    EXPECT_TRUE(messages.empty());
}

// Which frames go out for an image: the blank-block walk.
struct WalkCase {
    const char* name;
    std::string file;
    std::vector<std::uint32_t> frames;
};

const std::vector<WalkCase> kWalkCases = {
    {"only_erased_bytes", "S1040000FFFC\nS9030000FC\n", {}},
    {"single_byte_at_0", Image({0}), {0x0000}},
    {"last_byte_0x7F", Image({0x00, 0x7F}), {0x0000}},
    {"data_in_block_0_and_at_0x80", Image({0x00, 0x80}), {0x0000, 0x0080}},
    {"blank_run_sends_every_second", Image({0x00, 0x300}), {0x0000, 0x0100, 0x0200, 0x0300}},
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class WalkTest : public ControllerTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(WalkTest, SendsTheBlocksOfTheWalk) {
    Load(GetParam().file);
    ToWritePhase();
    EXPECT_EQ(Walk(), GetParam().frames);
    EXPECT_EQ(AnsiString(Form1->Label4->Caption), msg::WriteDone);
    EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Images, WalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing from 0x8000 up goes out, and the write still ends well: ImageEnd 0x8000 (last
// byte at 0x7FC0) and 0x8080 (a record running past 0x7FFF). The blocks below are blank
// and every second one goes out on the way.
class FlashEndTest : public ControllerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(FlashEndTest, WalkEndsWithTheLastFlashBlock) {
    Load(GetParam());
    ASSERT_GE(ImageEnd, 0x8000u);
    ToWritePhase();
    const std::vector<std::uint32_t> frames = Walk();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), 0x7F80u);
    // The bar counts the flash's 256 blocks and stood full with the last frame out.
    EXPECT_EQ(Form1->ProgressBar1->Max, 256);
    ASSERT_FALSE(positions_.empty());
    EXPECT_EQ(positions_.back(), 256);
    for (std::uint32_t a : frames) EXPECT_LT(a, 0x8000u);
    EXPECT_EQ(AnsiString(Form1->Label4->Caption), msg::WriteDone);
    EXPECT_EQ(Form1->FState, tsIdle);
}

INSTANTIATE_TEST_SUITE_P(Images, FlashEndTest,
                         ::testing::Values(Image({0x7F00, 0x7FC0}),
                                           "S1137FF80102030405060708090A0B0C0D0E0F10ED\n"));

TEST_F(ControllerTest, StartNeedsALoadedFile) {
    Form1->Button1->Enabled = true; // the window keeps it off until a load; force the press
    Form1->Button1->Click();
    EXPECT_EQ(messages, std::vector<std::string>{msg::OpenFileFirst});
    EXPECT_EQ(Form1->FState, tsIdle);
    EXPECT_EQ(line_.opens(), 0u);
}

TEST_F(ControllerTest, PressDuringATransferDoesNothing) {
    Load(Image({0}));
    Synchronise();
    Form1->Button1->Click();
    EXPECT_EQ(Form1->FState, tsBootAck);
    Ticks(2);
    EXPECT_EQ(SentSoFar(), Bytes{});
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(line_.opens(), 1u);
}

TEST_F(ControllerTest, PortThatCannotOpenLeavesTheWindowIdle) {
    Load(Image({0}));
    Form1->RadioButton2->Checked = true; // COM2 names no line
    Form1->Button1->Click();
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(Form1->FState, tsIdle);
    EXPECT_EQ(line_.opens(), 0u);
    EXPECT_EQ(ends, std::vector<End>{(End{TransferResult::PortError, exceptions[0], 0, "0", 1})});
    // The other port works.
    Form1->RadioButton1->Checked = true;
    Form1->Button1->Click();
    EXPECT_EQ(Form1->FState, tsSync);
    EXPECT_EQ(Sent(1), Bytes{0x00});
}

// However the transfer before ended, the next one starts from a port opened afresh at
// 19200 bit/s (the reset boot ROM locks on only at that rate) and runs through.
struct AgainCase {
    const char* name;
    int stage;     // where the first transfer ends, as in kFailCases; 0: it succeeds
    BYTE answer;   // the wrong answer there
    bool otherEnd; // Failed, or Written
};

const std::vector<AgainCase> kAgainCases = {
    {"after_success", 0, 0, false},
    {"after_boot_failure", 4, 0x0A, true},
    {"after_erase_failure", 50, 0xFF, true},
    {"after_write_failure", 101, 'F', true},
};

void PrintTo(const AgainCase& c, std::ostream* os) { *os << c.name; }

class ControllerAgainTest : public ControllerTest, public ::testing::WithParamInterface<AgainCase> {};

TEST_P(ControllerAgainTest, NextTransferOpensThePortAfreshAt19200) {
    const AgainCase& c = GetParam();
    Load(Image({0, 0x80}));
    if (c.stage == 0) {
        ToWritePhase();
        Walk();
    } else {
        ToStage(c.stage);
        Reply({c.answer});
    }
    ASSERT_EQ(Form1->FState, tsIdle);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].result, c.otherEnd ? TransferResult::Failed : TransferResult::Written);
    const unsigned opens = line_.opens();
    SentSoFar();

    ToWritePhase();
    EXPECT_EQ(line_.opens(), opens + 2) << "opened afresh at the press, and again for the write phase";
    EXPECT_EQ(Walk(), (std::vector<std::uint32_t>{0x0000, 0x0080}));
    EXPECT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends.back(), (End{TransferResult::Written, msg::WriteDone, 0, "0", c.otherEnd ? 1u : 0u}));
    EXPECT_TRUE(exceptions.empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, ControllerAgainTest, ::testing::ValuesIn(kAgainCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The boot phase of each transfer runs at 19200 bit/s on the port the radio buttons name at
// the press, even when the last transfer left the other port open at 38400 bit/s.
TEST_F(ControllerTest, NextTransferTakesThePortTheButtonsNameNow) {
    winapi::VirtualLine com2("app-controller-com2-" + std::to_string(lines_));
    setenv("COM2", com2.device().c_str(), 1);
    Load(Image({0}));
    ToWritePhase();
    Walk();
    ASSERT_EQ(line_.dcb().BaudRate, 38400u);

    Form1->RadioButton2->Checked = true;
    Form1->Button1->Click();
    EXPECT_EQ(Form1->FState, tsSync);
    EXPECT_FALSE(line_.isOpen());
    ASSERT_TRUE(com2.isOpen());
    EXPECT_EQ(com2.dcb().BaudRate, 19200u);
    EXPECT_EQ(com2.waitFor(1), Bytes{0x00});
    EXPECT_TRUE(exceptions.empty());
}

// A port error at the switch to the write phase: the application's box with the system's
// text, the window idle again, and the next press runs a whole transfer.
struct SwitchFault {
    const char* name;
    const char* call; // the layer's call that fails at the switch
    DWORD error;
};

const std::vector<SwitchFault> kSwitchFaults = {
    {"close_fails", "PurgeComm", ERROR_GEN_FAILURE},
    {"reopen_fails", "CreateFileA", ERROR_ACCESS_DENIED},
    {"rate_not_taken", "SetCommState", ERROR_INVALID_PARAMETER},
};

void PrintTo(const SwitchFault& c, std::ostream* os) { *os << c.name; }

class ControllerSwitchTest : public ControllerTest, public ::testing::WithParamInterface<SwitchFault> {};

TEST_P(ControllerSwitchTest, PortErrorEndsTheTransferAndTheNextOneRuns) {
    const SwitchFault& c = GetParam();
    Load(Image({0}));
    BootToErase();
    line_.failNext(c.call, c.error);
    Reply({0xAA});
    // The serial layer's own text: a failed reopen names the device.
    EndedOnPortErrorAndTheNextOneRuns(winapi::ErrorText(c.error));
}

INSTANTIATE_TEST_SUITE_P(Calls, ControllerSwitchTest, ::testing::ValuesIn(kSwitchFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The device goes away (an adapter pulled out) in each phase of a transfer: the transfer
// ends at once with the message naming the device and the system's reason, the port is
// closed, and the next press opens the device afresh (plugged back) and runs through.
class ControllerLineLostTest : public ControllerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ControllerLineLostTest, EndsTheTransferClosesThePortAndTheNextOneRuns) {
    const int stage = GetParam();
    Load(Image({0}));
    ToStage(stage);
    ASSERT_EQ(Form1->FState, stage);
    line_.unplug();
    RunUntil([&] { return !ends.empty(); });
    const std::string text = msg::LineLost(line_.device() + ": Input/output error");
    EXPECT_EQ(messages, std::vector<std::string>{text});
    EXPECT_EQ(ends, std::vector<End>{(End{TransferResult::LineLost, text, 0, "0", 1})});
    EXPECT_FALSE(line_.isOpen());
    EXPECT_TRUE(exceptions.empty());

    SentSoFar();
    ToWritePhase();
    EXPECT_EQ(Walk(), std::vector<std::uint32_t>{0x0000});
    EXPECT_EQ(ends.size(), 2u);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(exceptions.empty());
}

INSTANTIATE_TEST_SUITE_P(States, ControllerLineLostTest, ::testing::Values(1, 9, 50, 101),
                         [](const auto& info) { return "state_" + std::to_string(info.param); });

// The port refuses the read of a receive pass, in each phase of a transfer: the transfer
// ends as on any port error (the system's text in the application's box, state 0), and the
// next press runs a whole transfer.
class ControllerReadFailsTest : public ControllerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ControllerReadFailsTest, EndsTheTransferLikeAPortErrorAndTheNextOneRuns) {
    const int stage = GetParam();
    Load(Image({0}));
    ToStage(stage);
    ASSERT_EQ(Form1->FState, stage);
    line_.failNext("ReadFile", ERROR_GEN_FAILURE);
    line_.send(Bytes{stage == tsWrite ? BYTE('D') : BYTE(0x00)});
    RunUntil([&] { return !ends.empty(); });
    EndedOnPortErrorAndTheNextOneRuns(winapi::ErrorText(ERROR_GEN_FAILURE));
}

INSTANTIATE_TEST_SUITE_P(States, ControllerReadFailsTest, ::testing::Values(1, 9, 50, 101),
                         [](const auto& info) { return "state_" + std::to_string(info.param); });

// Between transfers the port stays open; when its device goes then, nothing is shown, the
// port is closed, and the next press finds the device plugged back.
TEST_F(ControllerTest, LineLostBetweenTransfersIsQuietAndTheNextOneRuns) {
    Load(Image({0}));
    ToWritePhase();
    Walk();
    ASSERT_TRUE(line_.isOpen());
    const unsigned closes = line_.calls("CloseHandle");
    line_.unplug();
    RunUntil([&] { return line_.calls("CloseHandle") > closes; });
    Ticks(2);
    EXPECT_FALSE(line_.isOpen());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(exceptions.empty());
    EXPECT_EQ(ends.size(), 1u);
    SentSoFar();
    ToWritePhase();
    EXPECT_EQ(Walk(), std::vector<std::uint32_t>{0x0000});
}

// CTS off with the handshake on, from the press or from the middle of the write phase: every
// byte stays in the port. After a second the transfer ends, state 0 and the port closed
// before the box says why, so nothing of it runs beneath the box and the held bytes never
// leave. With CTS on again the next press runs a whole transfer.
class ControllerCtsHeldTest : public ControllerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ControllerCtsHeldTest, EndsTheTransferBeforeItsBoxAndTheNextOneRuns) {
    const int stage = GetParam();
    Load(Image({0, 0x100}));
    std::vector<int> stateAtBox;
    std::vector<bool> openAtBox;
    onMessage = [&](const std::string&) {
        stateAtBox.push_back(Form1->FState);
        openAtBox.push_back(line_.isOpen());
    };
    if (stage == tsSync) {
        line_.setCts(false);
        Form1->Button1->Click();
    } else {
        ToWritePhase();
        line_.setCts(false);
        Reply({'D'}); // the frame for 0x0000 stays in the port
    }
    RunUntil([&] { return !ends.empty(); });
    EXPECT_EQ(messages, std::vector<std::string>{msg::CtsHeld});
    EXPECT_EQ(stateAtBox, std::vector<int>{tsIdle});
    EXPECT_EQ(openAtBox, std::vector<bool>{false});
    EXPECT_EQ(ends, std::vector<End>{(End{TransferResult::Failed, msg::CtsHeld, 0, "0", 1})});
    line_.setCts(true);
    Ticks(3);
    EXPECT_EQ(SentSoFar(), Bytes{}) << "the held bytes were discarded with the port";

    ToWritePhase();
    EXPECT_EQ(Walk(), (std::vector<std::uint32_t>{0x0000, 0x0100}));
    EXPECT_EQ(ends.size(), 2u);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(exceptions.empty());
}

INSTANTIATE_TEST_SUITE_P(States, ControllerCtsHeldTest, ::testing::Values(1, 101),
                         [](const auto& info) { return "state_" + std::to_string(info.param); });

// CTS held until the send queue is full: the send gives up within its bound, and the window's
// thread is not held; the transfer ends with the port's text and the window ticks on.
TEST_F(ControllerTest, FullSendQueueEndsTheTransferInsteadOfBlocking) {
    Load(Image({0}));
    line_.setCts(false);
    Form1->Comx1->QueueOut = 16; // fills after a few ticks' sync bytes
    Form1->Button1->Click();
    RunUntil([&] { return !ends.empty(); });
    ASSERT_EQ(exceptions, std::vector<std::string>{"送信バッファに空きがありません."});
    EXPECT_EQ(ends.back(), (End{TransferResult::PortError, exceptions[0], 0, "0", messages.size() + 1}));
    EXPECT_EQ(Form1->FState, tsIdle);
    Ticks(5);
    EXPECT_EQ(AnsiString(Form1->Label1->Caption), "0");
    EXPECT_EQ(exceptions.size(), 1u);
}

// A pass whose bytes an earlier pass took (or that outlived a close and reopen of the port)
// finds nothing waiting; it must not block the window's thread in a Read that waits for its
// time-out.
TEST_F(ControllerTest, APassWithNothingWaitingDoesNotRead) {
    Load(Image({0}));
    Synchronise();
    const unsigned reads = line_.calls("ReadFile");
    Form1->ReceivePass(5);
    EXPECT_EQ(RxCount, 0u);
    EXPECT_EQ(line_.calls("ReadFile"), reads);
    EXPECT_EQ(Form1->FState, tsBootAck);
}

TEST_F(ControllerTest, IdleBytesAreIgnoredAndAPassReadsAtMost1000) {
    // A failure after the sync leaves the port open with nothing more in flight.
    Load(Image({0}));
    Synchronise();
    Reply({0x0A});
    ASSERT_EQ(Form1->FState, tsIdle);
    ASSERT_EQ(messages.size(), 1u);

    const std::uint64_t before = Form1->FRxTotal;
    line_.send(Bytes(1500, 0x44));
    RunUntil([&] { return Form1->FRxTotal >= before + 1000; });
    Ticks(3);
    EXPECT_EQ(Form1->FRxTotal, before + 1000); // the rest waits for the next notification
    EXPECT_EQ(RxCount, 1000u);
    Reply({0x44});
    EXPECT_EQ(Form1->FRxTotal, before + 1501);
    EXPECT_EQ(Form1->FState, tsIdle);
    EXPECT_EQ(AnsiString(Form1->Label1->Caption), "0");
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(SentSoFar(), Bytes{});
}

} // namespace
