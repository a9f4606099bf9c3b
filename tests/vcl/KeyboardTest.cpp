// The keyboard as on the Windows desktop, with real key events: Tab through the tab order
// parent by parent, text boxes that let Tab go, Enter and Space on buttons, arrows in a
// group of radio buttons, the focus at the start and its frame.
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "vcl/ComCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/Widget.h"

namespace {

// The main window's controls and tab order, made with the framework alone.
struct Window : TForm {
    explicit Window(TComponent* owner) : TForm(owner) {
        SetBounds(0, 0, 473, 254);
        send = new TButton(this);
        send->SetBounds(360, 192, 83, 25);
        send->Caption = "転送";
        open = new TButton(this);
        open->SetBounds(240, 192, 81, 25);
        open->Caption = "開く";
        bar = new TProgressBar(this);
        text = new TRichEdit(this);
        text->SetBounds(8, 32, 449, 113);
        box = new TGroupBox(this);
        box->SetBounds(32, 168, 145, 41);
        com1 = new TRadioButton(this);
        com1->Parent = box;
        com1->SetBounds(8, 16, 57, 17);
        com1->Checked = true;
        com2 = new TRadioButton(this);
        com2->Parent = box;
        com2->SetBounds(80, 16, 57, 17);
        list = new TRichEdit(this);
        list->Visible = false;
        send->OnClick = Bind(this, &Window::SendClick);
    }
    void SendClick(TObject*) { ++clicks; }

    TButton* send;
    TButton* open;
    TProgressBar* bar;
    TRichEdit* text;
    TGroupBox* box;
    TRadioButton* com1;
    TRadioButton* com2;
    TRichEdit* list;
    int clicks = 0;
};

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        window.Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(vcl::qt::WidgetOf(&window)));
    }

    // Sends the key to whatever has the focus, as the keyboard does.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
    }

    TWinControl* Active() { return window.ActiveControl; }

    Window window{nullptr};
};

const char* NameOf(const Window& w, const TWinControl* c) {
    if (c == w.send) return "転送";
    if (c == w.open) return "開く";
    if (c == w.text) return "text";
    if (c == w.com1) return "Com1";
    if (c == w.com2) return "Com2";
    if (c == w.list) return "list";
    return c == nullptr ? "(window)" : "?";
}

TEST_F(Keyboard, TabGoesThroughTheTabOrderParentByParent) {
    struct Case {
        const char* name;
        bool sendEnabled, listVisible;
        std::vector<TWinControl*> forward; // from the text box on, until it comes round again
    };
    const Case cases[] = {
        {"as loaded: 開く disabled", true, false, {window.com1, window.send, window.text}},
        {"at start: 転送 disabled", false, false, {window.com1, window.open, window.text}},
        {"with the address list", true, true, {window.com1, window.list, window.send, window.text}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.open->Enabled = !c.sendEnabled;
        window.send->Enabled = c.sendEnabled;
        window.list->Visible = c.listVisible;
        for (const bool forward : {true, false}) {
            window.text->SetFocus();
            std::vector<TWinControl*> want = c.forward;
            if (!forward) {
                want.pop_back();
                want = std::vector<TWinControl*>(want.rbegin(), want.rend());
                want.push_back(window.text);
            }
            for (TWinControl* next : want) {
                Key(Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
                EXPECT_EQ(NameOf(window, Active()), std::string(NameOf(window, next)))
                    << (forward ? "Tab" : "Shift+Tab");
            }
        }
    }
}

TEST_F(Keyboard, TabInATextBoxMovesOnAndLeavesTheTextAlone) {
    auto* edit = static_cast<QPlainTextEdit*>(vcl::qt::WidgetOf(window.text));
    window.text->Lines->Add("S00C0000626C696E6B2E6D6F7465");
    const QString before = edit->toPlainText();
    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool leaves;
    };
    for (const Case& c :
         {Case{Qt::NoModifier, true}, Case{Qt::ShiftModifier, true}, Case{Qt::ControlModifier, false},
          Case{Qt::ControlModifier | Qt::ShiftModifier, false}}) {
        window.text->SetFocus();
        edit->moveCursor(QTextCursor::Start);
        Key(Qt::Key_Tab, c.modifiers);
        EXPECT_EQ(edit->toPlainText(), before) << "modifiers " << c.modifiers;
        EXPECT_EQ(window.text->Focused(), !c.leaves) << "modifiers " << c.modifiers;
    }
    EXPECT_FALSE(window.text->WantTabs);
    window.text->WantTabs = true; // a box that wants tabs types them
    window.text->SetFocus();
    Key(Qt::Key_Tab);
    EXPECT_TRUE(window.text->Focused());
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("\t") + before);
}

TEST_F(Keyboard, EnterAndSpacePressTheFocusedButton) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        window.clicks = 0;
        window.send->SetFocus();
        Key(key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(window.clicks, 1) << "key " << key;
    }
    window.text->SetFocus();
    Key(Qt::Key_Return); // a new line in the text box, no press
    EXPECT_EQ(window.clicks, 1);
}

TEST_F(Keyboard, ArrowsMoveWithinTheGroupAndCheckWhereTheyGo) {
    struct Step {
        Qt::Key key;
        TRadioButton* lands;
    };
    const Step steps[] = {{Qt::Key_Right, window.com2},
                          {Qt::Key_Right, window.com1},
                          {Qt::Key_Down, window.com2},
                          {Qt::Key_Up, window.com1},
                          {Qt::Key_Left, window.com2}};
    window.com1->SetFocus();
    for (const Step& s : steps) {
        Key(s.key);
        EXPECT_EQ(NameOf(window, Active()), std::string(NameOf(window, s.lands))) << "key " << s.key;
        EXPECT_TRUE(s.lands->Checked);
        EXPECT_TRUE(s.lands->TabStop);
        TRadioButton* other = s.lands == window.com1 ? window.com2 : window.com1;
        EXPECT_FALSE(other->Checked);
        EXPECT_FALSE(other->TabStop);
    }
    // Tab leaves the group and comes back to the button that is checked now.
    window.open->Enabled = false;
    Key(Qt::Key_Tab);
    EXPECT_EQ(Active(), window.send);
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(Active(), window.com2);
}

TEST_F(Keyboard, TheFirstControlThatCanTakeTheFocusHasItWhenTheWindowOpens) {
    // 転送 comes first in tab order, but the window opened with it disabled.
    EXPECT_EQ(Active(), window.send);
    Window later(nullptr);
    later.send->Enabled = false;
    later.Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(vcl::qt::WidgetOf(&later)));
    EXPECT_EQ(later.ActiveControl.Get(), later.open);
}

// The program disables 開く from its own click: the focus goes to the window, not into the
// text box, and the next Tab starts from the first control.
TEST_F(Keyboard, AControlDisabledWithTheFocusHandsItToTheWindow) {
    window.send->Enabled = false;
    window.open->SetFocus();
    window.open->Enabled = false;
    EXPECT_EQ(Active(), nullptr);
    window.send->Enabled = true;
    Key(Qt::Key_Tab);
    EXPECT_EQ(Active(), window.send);
    window.list->Visible = true;
    window.list->SetFocus();
    window.list->Visible = false;
    EXPECT_EQ(Active(), nullptr);
}

// The focused control shows its frame from the start, not only after a key moved it there.
TEST_F(Keyboard, TheFocusedControlShowsItsFocusFrame) {
    const auto drawn = [](TWinControl* c) { return vcl::qt::WidgetOf(c)->grab().toImage(); };
    ASSERT_EQ(Active(), window.send);
    const QImage focused = drawn(window.send);
    window.com1->SetFocus();
    EXPECT_NE(drawn(window.send), focused) << "the frame goes with the focus";
    const QImage radioFocused = drawn(window.com1);
    window.send->SetFocus();
    EXPECT_EQ(drawn(window.send), focused);
    EXPECT_NE(drawn(window.com1), radioFocused);
}

} // namespace
