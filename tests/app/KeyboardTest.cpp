// The window used from the keyboard alone, with real key events: open a file with Space on
// "開く", Tab around the loaded window without touching the file's text, start a transfer
// with Enter or Space on "転送" (its first sync byte reaches the line, a pseudo-terminal
// standing in for COM1), and pick the port with the arrow keys.
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include "support/Pty.h"
#include "tests/app/FormFixture.h"
#include "vcl/qt/Widget.h"

namespace {

const char* const Blink = "S00C0000626C696E6B2E6D6F7465\n"
                          "S10500000034C6\n"
                          "S11300347907FF80F80138EB1899D90139DB7A0084\n"
                          "S10D0044000A2C2B1B7046FC40F050\n"
                          "S9030034C8\n";

class KeyboardTest : public FormTest {
protected:
    void SetUp() override {
        setenv("COM1", pty_.slave().c_str(), 1);
        FormTest::SetUp();
        Form1->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(vcl::qt::WidgetOf(Form1)));
    }

    void TearDown() override {
        FormTest::TearDown();
        unsetenv("COM1");
    }

    // The key goes where the keyboard's keys go: to the widget with the focus.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
    }

    // The control whose widget has the focus, by name.
    std::string Focus() const {
        const QWidget* w = QApplication::focusWidget();
        const TForm1& f = *Form1;
        const std::pair<const char*, TControl*> named[] = {
            {"転送", f.Button1},
            {"開く", f.BtnOpen},
            {"RichEdit1", f.RichEdit1},
            {"RadioButton1", f.RadioButton1},
            {"RadioButton2", f.RadioButton2},
            {"RichEdit2", f.RichEdit2},
            {"window", Form1},
        };
        for (const auto& [name, control] : named)
            if (vcl::qt::WidgetOf(control) == w) return name;
        return w == nullptr ? "nothing" : "another widget";
    }

    // Opens the file with the keyboard: Space on "開く", which has the focus at the start.
    void LoadByKeyboard() {
        choose = WriteFile(Blink);
        ASSERT_EQ(Focus(), "開く");
        Key(Qt::Key_Space);
        ASSERT_EQ(Form1->FFileLoaded, 1);
        // The dialog has gone; the window is the active one again (offscreen, where no
        // window manager hands the activation back, the test does).
        vcl::qt::WidgetOf(Form1)->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(vcl::qt::WidgetOf(Form1)));
    }

    // The next byte the window puts on the line (waits for it).
    int LineByte() { return pty_.readByte(std::chrono::seconds(5)); }

    h8test::Pty pty_;
};

TEST_F(KeyboardTest, TabGoesRoundTheLoadedWindowAndNeverTypesIntoTheText) {
    LoadByKeyboard();
    const auto text = [] {
        return static_cast<QPlainTextEdit*>(vcl::qt::WidgetOf(Form1->RichEdit1))->toPlainText().toStdString();
    };
    const std::string loaded = text();
    // "開く" is disabled now: the focus is with the window, not in the text box.
    EXPECT_NE(Focus(), "RichEdit1");
    Key(Qt::Key_Tab);
    EXPECT_EQ(Focus(), "転送");

    const std::vector<std::string> forward{"RichEdit1", "RadioButton1", "転送", "RichEdit1"};
    for (const std::string& next : forward) {
        Key(Qt::Key_Tab);
        EXPECT_EQ(Focus(), next) << "Tab";
    }
    const std::vector<std::string> backward{"転送", "RadioButton1", "RichEdit1", "転送"};
    for (const std::string& next : backward) {
        Key(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(Focus(), next) << "Shift+Tab";
    }
    EXPECT_EQ(text(), loaded);
    EXPECT_TRUE(exceptions.empty());
}

TEST_F(KeyboardTest, ArrowKeysPickThePort) {
    LoadByKeyboard();
    Key(Qt::Key_Tab); // 転送
    Key(Qt::Key_Tab); // RichEdit1
    Key(Qt::Key_Tab);
    ASSERT_EQ(Focus(), "RadioButton1");
    Key(Qt::Key_Right);
    EXPECT_EQ(Focus(), "RadioButton2");
    EXPECT_TRUE(Form1->RadioButton2->Checked);
    EXPECT_FALSE(Form1->RadioButton1->Checked);
    Key(Qt::Key_Left);
    EXPECT_EQ(Focus(), "RadioButton1");
    EXPECT_TRUE(Form1->RadioButton1->Checked);
}

class KeyPress : public KeyboardTest, public ::testing::WithParamInterface<Qt::Key> {};

TEST_P(KeyPress, OnTransferStartsATransfer) {
    LoadByKeyboard();
    Key(Qt::Key_Tab);
    ASSERT_EQ(Focus(), "転送");
    Key(GetParam(), GetParam() == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    EXPECT_EQ(Form1->FState, tsSync);
    EXPECT_EQ(LineByte(), 0x00) << "the first sync byte on COM1";
    EXPECT_TRUE(exceptions.empty()) << exceptions.front();
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyPress, ::testing::Values(Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space));

} // namespace
