// The window as Windows sees it: rectangles from GetWindowRect/GetClientRect against the
// layout, the fonts its controls draw with, the dialog manager's tab order, the keys, and
// its boxes' captions.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/Unit1.h"
#include "vcl/Headless.h"
#include "vcl/win32/Widget.h"

#include <richedit.h>

using vcl::win32::HandleOf;

namespace {

// Handles what is waiting, as the message loop does (keys through the dialog manager),
// until nothing more comes for a moment.
void Pump() {
    for (int i = 0; i < 100; ++i) {
        Application->ProcessMessages();
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT) == WAIT_TIMEOUT) return;
    }
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        Application->CreateForm(Form1);
        Form1->Show();
        Pump();
    }
    void TearDown() override {
        delete Form1;
        Form1 = nullptr;
        vcl::headless::SetModalHook({});
    }
    // A control's rectangle in its parent's client coordinates.
    static RECT InParent(const TControl* c) {
        RECT r{};
        GetWindowRect(HandleOf(c), &r);
        MapWindowPoints(nullptr, GetParent(HandleOf(c)), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    static std::wstring FaceOf(const TControl* c, TEXTMETRICW* tm = nullptr, LOGFONTW* lf = nullptr) {
        auto font = reinterpret_cast<HFONT>(SendMessageW(HandleOf(c), WM_GETFONT, 0, 0));
        if (lf != nullptr) GetObjectW(font, sizeof *lf, lf);
        HDC dc = GetDC(HandleOf(c));
        HGDIOBJ old = SelectObject(dc, font);
        wchar_t face[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, face);
        if (tm != nullptr) GetTextMetricsW(dc, tm);
        SelectObject(dc, old);
        ReleaseDC(HandleOf(c), dc);
        return face;
    }
    static void Key(WPARAM key) {
        HWND focus = GetFocus();
        PostMessageW(focus, WM_KEYDOWN, key, 1);
        PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
        Pump();
    }
    static std::string Focused() {
        TControl* c = vcl::win32::ControlOf(GetFocus());
        for (auto [control, name] : Names())
            if (control == c) return name;
        return "(none)";
    }
    static std::vector<std::pair<TControl*, std::string>> Names() {
        return {{Form1->Button1, "Button1"},
                {Form1->BtnOpen, "BtnOpen"},
                {Form1->ProgressBar1, "ProgressBar1"},
                {Form1->RichEdit1, "RichEdit1"},
                {Form1->GroupBox1, "GroupBox1"},
                {Form1->RadioButton1, "RadioButton1"},
                {Form1->RadioButton2, "RadioButton2"},
                {Form1->RichEdit2, "RichEdit2"},
                {Form1->Label1, "Label1"},
                {Form1->Label4, "Label4"}};
    }
};

TEST_F(Window, OuterRectangleAndClientAreaAsTheLayoutGivesThem) {
    RECT outer{};
    GetWindowRect(HandleOf(Form1), &outer);
    EXPECT_EQ(outer.left, 315);
    EXPECT_EQ(outer.top, 263);
    EXPECT_EQ(outer.right - outer.left, 473);
    EXPECT_EQ(outer.bottom - outer.top, 254);
    // The client area is the outer rectangle less the frame and caption Windows draws.
    RECT client{};
    GetClientRect(HandleOf(Form1), &client);
    RECT framed = client;
    AdjustWindowRectEx(&framed, static_cast<DWORD>(GetWindowLongPtrW(HandleOf(Form1), GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(HandleOf(Form1), GWL_EXSTYLE)));
    EXPECT_EQ(framed.right - framed.left, 473);
    EXPECT_EQ(framed.bottom - framed.top, 254);
    EXPECT_EQ(Form1->ClientWidth.Get(), client.right);
    EXPECT_EQ(Form1->ClientHeight.Get(), client.bottom);
    wchar_t caption[32] = {};
    GetWindowTextW(HandleOf(Form1), caption, 32);
    EXPECT_STREQ(caption, L"H8/3664");
}

TEST_F(Window, ControlsStandWhereTheLayoutPutsThem) {
    struct Place {
        const char* name;
        TControl* control;
        int left, top, width, height; // width 0: sized by its text
        TControl* parent;
    };
    const Place places[] = {
        {"Label1", Form1->Label1, 20, 8, 0, 0, Form1},
        {"Label4", Form1->Label4, 112, 8, 0, 0, Form1},
        {"Button1", Form1->Button1, 360, 192, 83, 25, Form1},
        {"BtnOpen", Form1->BtnOpen, 240, 192, 81, 25, Form1},
        {"ProgressBar1", Form1->ProgressBar1, 240, 160, 201, 17, Form1},
        {"RichEdit1", Form1->RichEdit1, 8, 32, 449, 113, Form1},
        {"GroupBox1", Form1->GroupBox1, 32, 168, 145, 41, Form1},
        {"RadioButton1", Form1->RadioButton1, 8, 16, 57, 17, Form1->GroupBox1},
        {"RadioButton2", Form1->RadioButton2, 80, 16, 57, 17, Form1->GroupBox1},
        {"RichEdit2", Form1->RichEdit2, 368, 32, 89, 113, Form1},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(GetParent(HandleOf(p.control)), HandleOf(p.parent));
        const RECT r = InParent(p.control);
        EXPECT_EQ(r.left, p.left);
        EXPECT_EQ(r.top, p.top);
        if (p.width == 0) continue;
        EXPECT_EQ(r.right - r.left, p.width);
        EXPECT_EQ(r.bottom - r.top, p.height);
    }
    EXPECT_FALSE(IsWindowVisible(HandleOf(Form1->RichEdit2)));
    EXPECT_FALSE(IsWindowEnabled(HandleOf(Form1->Button1)));
}

TEST_F(Window, FacesHeightsAndPitchOfTheLayout) {
    TEXTMETRICW tm{};
    LOGFONTW lf{};
    // The window's font, as its buttons show it: proportional, 12 pixels, Shift-JIS.
    const std::wstring button = FaceOf(Form1->Button1, &tm, &lf);
    EXPECT_EQ(lf.lfHeight, -12);
    EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 12) << "12-pixel characters";
    EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH) << "set means variable pitch";
    // The text boxes' own font, as their character format has it: fixed pitch, 11 pixels
    // (8.25 points, 165 twips), Shift-JIS.
    std::wstring edit;
    for (TControl* box :
         {static_cast<TControl*>(Form1->RichEdit1), static_cast<TControl*>(Form1->RichEdit2)}) {
        CHARFORMAT2W cf{};
        cf.cbSize = sizeof cf;
        SendMessageW(HandleOf(box), EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf));
        EXPECT_EQ(cf.yHeight, 165);
        EXPECT_EQ(cf.bCharSet, SHIFTJIS_CHARSET);
        if (edit.empty()) edit = cf.szFaceName;
        EXPECT_EQ(std::wstring(cf.szFaceName), edit);
    }
    HFONT drawn = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, edit.c_str());
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, drawn);
    GetTextMetricsW(dc, &tm);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(drawn);
    EXPECT_EQ(std::wstring(face), edit) << "an installed face";
    EXPECT_FALSE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH) << "clear means fixed pitch";
    EXPECT_NE(edit, button);
    std::printf("faces: window %s, text boxes %s\n", vcl::win32::Narrow(button).c_str(),
                vcl::win32::Narrow(edit).c_str());
    // Whichever faces stand in, they have the window's Japanese characters.
    HFONT shown = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, edit.c_str());
    for (HFONT font :
         {reinterpret_cast<HFONT>(SendMessageW(HandleOf(Form1->Button1), WM_GETFONT, 0, 0)), shown}) {
        HDC dc = GetDC(nullptr);
        HGDIOBJ previous = SelectObject(dc, font);
        const wchar_t text[] = L"転送開くポート不正ｱﾄﾞﾚｽ書き込み完了";
        WORD glyphs[32] = {};
        GetGlyphIndicesW(dc, text, static_cast<int>(wcslen(text)), glyphs, GGI_MARK_NONEXISTING_GLYPHS);
        SelectObject(dc, previous);
        ReleaseDC(nullptr, dc);
        for (std::size_t i = 0; i < wcslen(text); ++i) EXPECT_NE(glyphs[i], 0xFFFF) << "character " << i;
    }
    DeleteObject(shown);
}

// The dialog manager's Tab order (z-order and WS_TABSTOP) is the window's: the same controls
// in the same order as the window code's own list, from every start.
TEST_F(Window, TheDialogManagersTabOrderIsTheWindowsOwn) {
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "Button1 enabled" : "at start");
        Form1->Button1->Enabled = enabled;
        std::vector<std::string> windows, ours;
        HWND h = GetNextDlgTabItem(HandleOf(Form1), nullptr, FALSE);
        TWinControl* c = Form1->FindNextControl(nullptr, true, true, false);
        for (int i = 0; i < 6; ++i) {
            TControl* w = vcl::win32::ControlOf(h);
            for (auto [control, name] : Names()) {
                if (control == w) windows.push_back(name);
                if (control == c) ours.push_back(name);
            }
            h = GetNextDlgTabItem(HandleOf(Form1), h, FALSE);
            c = Form1->FindNextControl(c, true, true, false);
        }
        EXPECT_EQ(windows, ours);
        const std::vector<std::string> expected =
            enabled ? std::vector<std::string>{"Button1",      "BtnOpen", "RichEdit1",
                                               "RadioButton1", "Button1", "BtnOpen"}
                    : std::vector<std::string>{"BtnOpen", "RichEdit1", "RadioButton1",
                                               "BtnOpen", "RichEdit1", "RadioButton1"};
        EXPECT_EQ(windows, expected);
    }
}

TEST_F(Window, KeysMoveTheFocusAndPressButtonsAsOnWindows) {
    ASSERT_EQ(Focused(), "BtnOpen") << "the first control that can take the focus";
    Key(VK_TAB);
    EXPECT_EQ(Focused(), "RichEdit1");
    Key(VK_TAB);
    EXPECT_EQ(Focused(), "RadioButton1");
    // Arrows in the group: the next button, checked.
    Key(VK_RIGHT);
    EXPECT_EQ(Focused(), "RadioButton2");
    EXPECT_TRUE(Form1->RadioButton2->Checked);
    EXPECT_FALSE(Form1->RadioButton1->Checked);
    Key(VK_LEFT);
    EXPECT_TRUE(Form1->RadioButton1->Checked);
    Key(VK_TAB);
    EXPECT_EQ(Focused(), "BtnOpen");

    // Enter and Space press the focused button: here the open dialog, cancelled.
    int dialogs = 0;
    vcl::headless::SetModalHook([&](vcl::headless::ModalBox& box) {
        ++dialogs;
        EXPECT_EQ(box.Kind(), vcl::headless::ModalKind::OpenDialog);
        box.Dismiss();
    });
    Key(VK_RETURN);
    EXPECT_EQ(dialogs, 1);
    Key(VK_SPACE);
    EXPECT_EQ(dialogs, 2);
}

// A file far beyond the control's default of 32 767 characters shows whole, put in at once
// and line by line (as the out-of-range list grows), each line once, CR LF between them.
TEST_F(Window, ATextBoxHoldsAFileLongerThanTheControlsDefaultLimit) {
    std::string text;
    std::vector<std::string> more;
    for (int i = 0; i < 1600; ++i) {
        const std::string line = "S1130000" + std::to_string(100000 + i) + "FFFFFFFFFFFF";
        if (i < 1400) text += line + "\r\n";
        else more.push_back(line);
    }
    Form1->RichEdit1->Lines->SetTextBytes(text);
    for (const std::string& line : more) Form1->RichEdit1->Lines->Add(line);
    GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE | GTL_USECRLF, 1200};
    const auto shown =
        SendMessageW(HandleOf(Form1->RichEdit1), EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    EXPECT_EQ(shown, static_cast<LRESULT>(1600 * 26 + 1599 * 2)) << "every line, CR LF between them";
    EXPECT_EQ(Form1->RichEdit1->Lines->Count.Get(), 1600);
}

// Text put into the box other than through Lines (typed, pasted) becomes its lines, the last
// one included.
TEST_F(Window, TextPutIntoTheBoxBecomesItsLines) {
    HWND box = HandleOf(Form1->RichEdit2);
    SendMessageW(box, EM_SETSEL, 0, -1);
    SendMessageW(box, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"不正ｱﾄﾞﾚｽ\r\n8000\r\n8010"));
    ASSERT_EQ(Form1->RichEdit2->Lines->Count.Get(), 3);
    EXPECT_EQ((*Form1->RichEdit2->Lines)[0], "不正ｱﾄﾞﾚｽ");
    EXPECT_EQ((*Form1->RichEdit2->Lines)[2], "8010");
}

TEST_F(Window, AMessageBoxShowsTheTitleAsCaptionAndTheTextAsWritten) {
    Application->Title = "H8/3664";
    std::wstring caption, text;
    vcl::headless::SetModalHook([&](vcl::headless::ModalBox& box) {
        HWND hwnd = GetActiveWindow();
        wchar_t buffer[256] = {};
        GetWindowTextW(hwnd, buffer, 256);
        caption = buffer;
        GetDlgItemTextW(hwnd, 0xFFFF, buffer, 256); // the box's text
        text = buffer;
        box.Dismiss();
    });
    ShowMessage(msg::EraseFailed);
    EXPECT_EQ(caption, L"H8/3664");
    EXPECT_EQ(text, L"フラッシュ消去異常\r\nターゲットリセット");
}

} // namespace

// The program's icon resource (app/windows/h8prog.rc) holds a picture for each size Windows
// draws, from the title bar's 16 px to Explorer's 256 px, so that none is scaled.
TEST(ProgramIcon, TheResourceHoldsEverySize) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, L"H8PROG", MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    ASSERT_NE(found, nullptr);
    const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(group, nullptr);
    // The group: a 6-byte head whose last word counts the entries, then 14 bytes an entry,
    // the width first (0 for 256).
    const int count = group[4] | (group[5] << 8);
    ASSERT_EQ(SizeofResource(module, found), static_cast<DWORD>(6 + 14 * count));
    std::vector<int> widths;
    for (int i = 0; i < count; ++i) widths.push_back(group[6 + 14 * i] == 0 ? 256 : group[6 + 14 * i]);
    EXPECT_EQ(widths, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));

    HICON icon = LoadIconW(module, L"H8PROG");
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

TEST(ProgramIcon, AMissingIconIsRefused) { EXPECT_FALSE(Application->SetIcon("no-such-icon")); }

// The icon goes on the forms already made, on the forms made later and on the boxes.
TEST_F(Window, TheProgramsIconIsOnTheWindowAndItsBoxes) {
    auto icons = [](HWND hwnd) {
        return std::pair{SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0) != 0,
                         SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0) != 0};
    };
    ASSERT_TRUE(Application->SetIcon("h8prog"));
    EXPECT_EQ(icons(HandleOf(Form1)), std::pair(true, true)) << "the form made before";

    delete Form1;
    Form1 = nullptr;
    Application->CreateForm(Form1);
    EXPECT_EQ(icons(HandleOf(Form1)), std::pair(true, true)) << "a form made after";

    std::pair<bool, bool> onBox;
    vcl::headless::SetModalHook([&](vcl::headless::ModalBox& box) {
        onBox = icons(GetActiveWindow());
        box.Dismiss();
    });
    ShowMessage("a box");
    EXPECT_EQ(onBox, std::pair(true, true)) << "a message box";
}
