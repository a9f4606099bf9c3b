// The window: its state after creation, the open command with a chosen, cancelled,
// unreadable or refused file, the out-of-range report and the progress bar during a load.
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/app/FormFixture.h"

namespace {

struct Placed {
    const char* name;
    TControl* control;
    int left, top, width, height;
    const char* caption;
    bool visible;
};

TEST_F(FormTest, CreatedWithTheLayout) {
    TForm1& f = *Form1;
    EXPECT_EQ(AnsiString(f.Caption), "H8/3664");
    EXPECT_EQ(f.Left, 315);
    EXPECT_EQ(f.Top, 263);
    EXPECT_EQ(f.Width, 473);
    EXPECT_EQ(f.Height, 254);
    EXPECT_EQ(AnsiString(f.Font->Name), "ＭＳ Ｐゴシック");
    EXPECT_EQ(f.Font->Height, -12);

    const Placed controls[] = {
        {"Label1", f.Label1, 20, 8, -1, -1, "", true},
        {"Label4", f.Label4, 112, 8, -1, -1, "", true},
        {"Button1", f.Button1, 360, 192, 83, 25, "転送", true},
        {"BtnOpen", f.BtnOpen, 240, 192, 81, 25, "開く", true},
        {"ProgressBar1", f.ProgressBar1, 240, 160, 201, 17, nullptr, true},
        {"RichEdit1", f.RichEdit1, 8, 32, 449, 113, nullptr, true},
        {"GroupBox1", f.GroupBox1, 32, 168, 145, 41, "ポート", true},
        {"RadioButton1", f.RadioButton1, 8, 16, 57, 17, "Com1", true},
        {"RadioButton2", f.RadioButton2, 80, 16, 57, 17, "Com2", true},
        {"RichEdit2", f.RichEdit2, 368, 32, 89, 113, nullptr, false},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.control->Left, c.left);
        EXPECT_EQ(c.control->Top, c.top);
        // A label sizes itself to its text, so only its place is fixed.
        if (c.width >= 0) {
            EXPECT_EQ(c.control->Width, c.width);
            EXPECT_EQ(c.control->Height, c.height);
        }
        if (c.caption) {
            EXPECT_EQ(AnsiString(c.control->Caption), c.caption);
        }
        EXPECT_EQ(c.control->Visible, c.visible);
    }
    EXPECT_EQ(static_cast<TWinControl*>(f.RadioButton1->Parent), f.GroupBox1);
    EXPECT_EQ(static_cast<TWinControl*>(f.RadioButton2->Parent), f.GroupBox1);
    EXPECT_EQ(f.Button1->TabOrder, 0);
    EXPECT_EQ(f.BtnOpen->TabOrder, 1);
    EXPECT_EQ(f.ProgressBar1->TabOrder, 2);
    EXPECT_EQ(f.RichEdit1->TabOrder, 3);
    EXPECT_EQ(f.GroupBox1->TabOrder, 4);
    EXPECT_EQ(f.RichEdit2->TabOrder, 5);
    EXPECT_EQ(f.RadioButton1->TabOrder, 0);
    EXPECT_EQ(f.RadioButton2->TabOrder, 1);
    EXPECT_EQ(f.RichEdit1->ScrollBars, ssBoth);
    EXPECT_EQ(f.RichEdit2->ScrollBars, ssVertical);
    for (TRichEdit* e : {f.RichEdit1, f.RichEdit2}) {
        EXPECT_EQ(AnsiString(e->Font->Name), "ＭＳ ゴシック");
        EXPECT_EQ(e->Font->Height, -11);
    }

    // State after FormCreate.
    EXPECT_FALSE(f.Button1->Enabled);
    EXPECT_TRUE(f.BtnOpen->Enabled);
    EXPECT_TRUE(f.RadioButton1->Checked);
    EXPECT_FALSE(f.RadioButton2->Checked);
    EXPECT_EQ(f.RichEdit1->Lines->Count, 0);
    ASSERT_EQ(f.RichEdit2->Lines->Count, 1);
    EXPECT_EQ((*f.RichEdit2->Lines)[0], msg::BadAddressHeading);
    EXPECT_EQ(f.ProgressBar1->Min, 0);
    EXPECT_EQ(f.ProgressBar1->Max, 100);
    EXPECT_EQ(f.ProgressBar1->Position, 0);
    EXPECT_EQ(f.ProgressBar1->Step, 1);
    EXPECT_EQ(f.Timer1->Interval, 10u);
    EXPECT_TRUE(f.Timer1->Enabled);
    EXPECT_EQ(f.OpenDialog1->DefaultExt, "mot");
    EXPECT_EQ(f.OpenDialog1->Filter, "Sﾌｫｰﾏｯﾄ(*.mot)|*.mot");
    EXPECT_EQ(f.OpenDialog1->InitialDir, "C:\\wrk");
    EXPECT_EQ(f.Comx1->BaudRateStd, cbr19200);
    EXPECT_EQ(f.FFileLoaded, 0);
    EXPECT_EQ(f.FState, 0);
    EXPECT_EQ(f.FFileName, "");
    EXPECT_EQ(FirstOutOfRange, 1);
    for (int i = 0; i < 0x10000; ++i) ASSERT_EQ(f.FImage[i], i < 0x8000 ? 0xFF : 0x00) << "offset " << i;
}

TEST_F(FormTest, Label1ShowsTheStateFromTheFirstTick) {
    EXPECT_EQ(AnsiString(Form1->Label1->Caption), "");
    RunUntil([] { return AnsiString(Form1->Label1->Caption) == "0"; });
    // Rewritten on every tick: a state set by hand shows on the next one.
    Form1->FState = 123;
    RunUntil([] { return AnsiString(Form1->Label1->Caption) == "123"; });
    Form1->FState = 0;
}

TEST_F(FormTest, CancelledOpenErasesAndChangesNothingElse) {
    Form1->FImage[0x10] = 0x00;
    ImageEnd = 0x1234;
    Open("");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].fileName, "");
    EXPECT_EQ(dialogs[0].initialDir, "C:\\wrk");
    EXPECT_EQ(dialogs[0].filter, "Sﾌｫｰﾏｯﾄ(*.mot)|*.mot");
    EXPECT_EQ(dialogs[0].defaultExt, "mot");
    EXPECT_EQ(Form1->FImage[0x10], 0xFF);
    EXPECT_EQ(ImageEnd, 0u);
    EXPECT_EQ(Form1->FFileLoaded, 0);
    EXPECT_FALSE(Form1->Button1->Enabled);
    EXPECT_TRUE(Form1->BtnOpen->Enabled);
    EXPECT_EQ(AnsiString(Form1->Label4->Caption), "");
    EXPECT_EQ(Form1->ProgressBar1->Max, 100);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(exceptions.empty());
}

TEST_F(FormTest, UnreadableFileIsReportedAndTheNextDialogStartsWithItsName) {
    // Names the dialog passes but that are no file to read; none may hold the window up.
    const std::string path = WriteFile("S104000011EA\n");
    const std::string folder = path + ".d";
    std::filesystem::create_directory(folder);
    const std::string fifo = path + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = path + ".zero";
    std::filesystem::create_symlink("/dev/zero", device);
    struct Case {
        std::string name, reason;
    } cases[] = {
        {folder, "（フォルダ）"},
        {fifo, "（名前付きパイプ）"},
        {device, "（デバイス）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exceptions.clear();
        Open(c.name);
        ASSERT_EQ(exceptions.size(), 1u);
        EXPECT_NE(exceptions[0].find(c.reason), std::string::npos) << exceptions[0];
        EXPECT_EQ(Form1->FFileLoaded, 0);
        EXPECT_FALSE(Form1->Button1->Enabled);
        EXPECT_TRUE(Form1->BtnOpen->Enabled);
        EXPECT_EQ(Form1->RichEdit1->Lines->Count, 0);
        EXPECT_EQ(Form1->FFileName, c.name);
    }

    Open("");
    EXPECT_EQ(dialogs.back().fileName, device);
    EXPECT_EQ(Form1->FFileName, device);

    Open(path);
    EXPECT_EQ(Form1->FFileLoaded, 1);
}

TEST_F(FormTest, BadLineEndsTheReadingOfTheFile) {
    // What follows the bad line is never read, however much of it there is.
    std::string text = "S104000011EA\nS1040000\xFF\xFF\n";
    for (int i = 0; i < 1000; ++i) text += "S104000011EA\n";
    Open(WriteFile(text));
    EXPECT_EQ(messages, std::vector<std::string>{msg::BadRecord(2, rfBadDigit)});
    EXPECT_EQ(Form1->RichEdit1->Lines->Count, 2);
    EXPECT_EQ(Form1->FFileLoaded, 0);
}

TEST_F(FormTest, LoadedFileEnablesTransferOnce) {
    Open(WriteFile("S00600004844521B\nS104000011EA\nS9030000FC\n"));
    EXPECT_EQ(Form1->RichEdit1->Lines->Count, 3);
    EXPECT_EQ((*Form1->RichEdit1->Lines)[1], "S104000011EA");
    EXPECT_EQ(Form1->FImage[0], 0x11);
    EXPECT_EQ(AnsiString(Form1->Label4->Caption), msg::BootPhase);
    EXPECT_EQ(Form1->ProgressBar1->Max, 3);
    EXPECT_EQ(Form1->ProgressBar1->Position, 0);
    EXPECT_FALSE(Form1->BtnOpen->Enabled);
    EXPECT_TRUE(Form1->Button1->Enabled);
    EXPECT_TRUE(messages.empty());

    // The open button stays off: a click does nothing, not even erase the image.
    Open(WriteFile("S104000022D9\n"));
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(Form1->FImage[0], 0x11);
}

TEST_F(FormTest, OutOfRangeRecordsNarrowTheTextAndSayItOnce) {
    // The message comes while line 2 is decoded: by then the bar has stepped for lines 0 and 1.
    int positionAtBox = -1, maxAtBox = -1;
    onMessage = [&](const std::string&) {
        positionAtBox = Form1->ProgressBar1->Position;
        maxAtBox = Form1->ProgressBar1->Max;
    };
    Open(WriteFile("S104000011EA\nS104000122D8\nS1048000AAD1\nS1049000BBB0\nS104000233C6\n"));
    EXPECT_EQ(messages, std::vector<std::string>{msg::OutOfRange});
    EXPECT_EQ(positionAtBox, 2);
    EXPECT_EQ(maxAtBox, 5);
    EXPECT_EQ(Form1->ProgressBar1->Position, 0);
    EXPECT_EQ(Form1->RichEdit1->Width, 353);
    EXPECT_TRUE(Form1->RichEdit2->Visible);
    ASSERT_EQ(Form1->RichEdit2->Lines->Count, 3);
    EXPECT_EQ((*Form1->RichEdit2->Lines)[0], msg::BadAddressHeading);
    EXPECT_EQ((*Form1->RichEdit2->Lines)[1], "8000");
    EXPECT_EQ((*Form1->RichEdit2->Lines)[2], "9000");
    // The load completes: data after the reports is there too.
    EXPECT_EQ(Form1->FImage[2], 0x33);
    EXPECT_EQ(Form1->FFileLoaded, 1);
}

// What the window looks like while a refusal's box is up, and after.
struct Seen {
    bool transfer, open;
    std::int32_t loaded;
    int lines;
};

Seen Look() {
    return {Form1->Button1->Enabled, Form1->BtnOpen->Enabled, Form1->FFileLoaded,
            Form1->RichEdit1->Lines->Count};
}

TEST_F(FormTest, RefusedFileKeepsItsTextAndLeavesOpenForTheCorrectedOne) {
    std::vector<Seen> atBox;
    onMessage = [&](const std::string&) { atBox.push_back(Look()); };
    const std::string damaged = WriteFile("S00600004844521B\nS104000011EA\nS1040001229D\nS9030000FC\n");
    Open(damaged);
    EXPECT_EQ(messages, std::vector<std::string>{msg::BadRecord(3, rfChecksum)});
    ASSERT_EQ(atBox.size(), 1u);
    EXPECT_FALSE(atBox[0].transfer);
    EXPECT_TRUE(atBox[0].open);
    EXPECT_EQ(atBox[0].loaded, 0);
    EXPECT_EQ(atBox[0].lines, 3); // read up to the bad line, which shows last
    EXPECT_EQ((*Form1->RichEdit1->Lines)[2], "S1040001229D");
    EXPECT_EQ(Form1->FImage[0], 0xFF); // the good line before it was not stored either
    EXPECT_FALSE(Form1->RichEdit2->Visible);

    // "転送" is off: a click neither opens the port nor says anything.
    Form1->Button1->Click();
    EXPECT_EQ(Form1->FState, tsIdle);
    EXPECT_FALSE(Form1->Comx1->IsOpen());
    EXPECT_EQ(messages.size(), 1u);

    // The corrected file, from a dialog that starts with the refused one's name.
    Open(WriteFile("S00600004844521B\nS104000011EA\nS104000122D8\nS9030000FC\n"));
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].fileName, damaged);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(Form1->FFileLoaded, 1);
    EXPECT_TRUE(Form1->Button1->Enabled);
    EXPECT_FALSE(Form1->BtnOpen->Enabled);
    EXPECT_EQ(AnsiString(Form1->Label4->Caption), msg::BootPhase);
    EXPECT_EQ(Form1->FImage[0], 0x11);
    EXPECT_EQ(Form1->FImage[1], 0x22);
    EXPECT_EQ(ImageEnd, 0x80u);
    EXPECT_EQ(Form1->FBlockCount, 1u);
}

// The out-of-range list as the window shows it: whether it is on show, how wide the file's
// text is beside it, and its entries under the heading.
struct OutOfRangeList {
    bool shown;
    int textWidth;
    std::vector<std::string> entries;
    bool operator==(const OutOfRangeList&) const = default;
};

void PrintTo(const OutOfRangeList& l, std::ostream* os) {
    *os << (l.shown ? "shown" : "hidden") << " beside " << l.textWidth << " {";
    for (const auto& e : l.entries) *os << " " << e;
    *os << " }";
}

OutOfRangeList ListNow() {
    OutOfRangeList l{Form1->RichEdit2->Visible, Form1->RichEdit1->Width, {}};
    EXPECT_EQ((*Form1->RichEdit2->Lines)[0], msg::BadAddressHeading);
    for (int i = 1; i < Form1->RichEdit2->Lines->Count; ++i)
        l.entries.push_back((*Form1->RichEdit2->Lines)[i]);
    return l;
}

// A refused file leaves the bar as the window made it and its out-of-range list beside its
// text; the next file's list replaces it, and its out-of-range records get a box of their own.
struct RefusedCase {
    const char* name;
    std::string file;
    std::vector<std::string> boxes;
    OutOfRangeList list; // while the refusal's box is up, and after
};

const RefusedCase kRefusedCases[] = {
    {"bad_record", "S1048000AAD1\nS1049000BBB0\nS1\n", {msg::BadRecord(3, rfShort)}, {false, 449, {}}},
    {"nothing_for_the_flash",
     "S1048000AAD1\nS1049000BBB0\n",
     {msg::OutOfRange, msg::NothingToWrite},
     {true, 353, {"8000", "9000"}}},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedFileTest : public FormTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFileTest, ResetsTheBarAndTheNextFileHasAListOfItsOwn) {
    const RefusedCase& c = GetParam();
    std::vector<Seen> atBox;
    std::vector<OutOfRangeList> listAtBox;
    onMessage = [&](const std::string&) {
        atBox.push_back(Look());
        listAtBox.push_back(ListNow());
    };
    Open(WriteFile(c.file));
    EXPECT_EQ(messages, c.boxes);
    ASSERT_EQ(listAtBox.size(), c.boxes.size());
    const std::size_t last = c.boxes.size() - 1;
    EXPECT_EQ(listAtBox[last], c.list);
    EXPECT_FALSE(atBox[last].transfer);
    EXPECT_TRUE(atBox[last].open);
    EXPECT_EQ(atBox[last].loaded, 0);
    EXPECT_EQ(ListNow(), c.list);
    EXPECT_EQ(Form1->ProgressBar1->Max, 100);
    EXPECT_EQ(Form1->ProgressBar1->Position, 0);

    Open(WriteFile("S104000011EA\nS104A000BBA0\n"));
    std::vector<std::string> boxes = c.boxes;
    boxes.push_back(msg::OutOfRange);
    EXPECT_EQ(messages, boxes);
    EXPECT_EQ(Form1->FFileLoaded, 1);
    EXPECT_EQ(ListNow(), (OutOfRangeList{true, 353, {"A000"}}));
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFileTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// h8prog-cli and anyone else who opens a file after a load (the button is off then, so the
// handler is called directly) find nothing loaded once a file is refused.
TEST_F(FormTest, RefusedFileUnloadsTheFileBeforeIt) {
    Open(WriteFile("S104000011EA\n"));
    ASSERT_EQ(Form1->FFileLoaded, 1);
    choose = WriteFile("S104000011EA\nS1\n");
    Form1->BtnOpenClick(Form1->BtnOpen);
    EXPECT_EQ(messages, std::vector<std::string>{msg::BadRecord(2, rfShort)});
    EXPECT_EQ(Form1->FFileLoaded, 0);
    EXPECT_FALSE(Form1->Button1->Enabled);
    EXPECT_TRUE(Form1->BtnOpen->Enabled);
    EXPECT_EQ(AnsiString(Form1->Label4->Caption), "");
    EXPECT_EQ(Form1->ProgressBar1->Max, 100) << "the bar as the window made it, not the last file's";
    EXPECT_EQ(Form1->FImage[0], 0xFF);
    EXPECT_EQ(ImageEnd, 0u);
    EXPECT_EQ(Form1->FBlockCount, 0u);
}

} // namespace
