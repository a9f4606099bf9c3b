// The modal message box, the exception box and the open dialog, answered through the
// test seam while they are really up.
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include "support/Pump.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Headless.h"

using h8test::PumpUntil;

namespace {

using vcl::headless::ModalBox;
using vcl::headless::ModalKind;

struct Hook {
    vcl::headless::ModalHook previous;
    explicit Hook(vcl::headless::ModalHook h) : previous(vcl::headless::SetModalHook(std::move(h))) {}
    ~Hook() { vcl::headless::SetModalHook(std::move(previous)); }
};

TEST(MessageBoxes, ShowMessageIsModalAndCarriesTitleAndText) {
    struct Seen {
        ModalKind kind;
        std::string caption, text;
        bool current;
    };
    std::vector<Seen> seen;
    Hook hook([&](ModalBox& box) {
        seen.push_back({box.Kind(), box.Caption(), box.Text(), vcl::headless::CurrentModal() == &box});
        box.Dismiss();
    });
    ShowMessage("フラッシュ消去異常\r\nターゲットリセット");
    Application->ShowException(Exception("ＲＯＭ領域以外のデータです"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, ModalKind::Message);
    EXPECT_EQ(seen[0].caption, Application->Title);
    EXPECT_EQ(seen[0].text, "フラッシュ消去異常\r\nターゲットリセット");
    EXPECT_TRUE(seen[0].current);
    EXPECT_EQ(seen[1].kind, ModalKind::Exception);
    EXPECT_EQ(seen[1].text, "ＲＯＭ領域以外のデータです");
    EXPECT_EQ(vcl::headless::CurrentModal(), nullptr);
}

TEST(MessageBoxes, TimerTicksGoOnWhileABoxIsUp) {
    TTimer timer(nullptr);
    struct Ticks {
        int n = 0;
        bool boxUp = false;
        void Tick(TObject*) {
            ModalBox* box = vcl::headless::CurrentModal();
            if (box == nullptr) return;
            boxUp = true;
            if (++n == 3) box->Dismiss();
        }
    } ticks;
    timer.Interval = 1;
    timer.OnTimer = Bind(&ticks, &Ticks::Tick);
    Hook hook([](ModalBox&) {}); // leaves the box up: only the ticks can close it
    ShowMessage("待ち");
    EXPECT_TRUE(ticks.boxUp);
    EXPECT_EQ(ticks.n, 3);
}

// A box opened by a tick's own handler, as the window does when the boot ROM answers
// wrongly: the ticks that follow still run the handler, from inside the box, so what it
// writes (the state label) is current while the box is up.
TEST(MessageBoxes, TheTimerThatOpenedABoxGoesOnTickingInsideIt) {
    TTimer timer(nullptr);
    TTimer guard(nullptr); // closes the box if the ticks never come, so the test ends
    struct Ticks {
        int outer = 0, inner = 0, guardTicks = 0;
        void Tick(TObject*) {
            if (ModalBox* box = vcl::headless::CurrentModal()) {
                if (++inner == 3) box->Dismiss();
                return;
            }
            if (++outer == 1) ShowMessage("受信文字異常12\r\nターゲットリセット");
        }
        void Guard(TObject*) {
            ModalBox* box = vcl::headless::CurrentModal();
            if (box != nullptr && ++guardTicks == 200) box->Dismiss();
        }
    } ticks;
    timer.Interval = 1;
    guard.Interval = 1;
    Hook hook([](ModalBox&) {}); // leaves the box up: only the ticks close it
    timer.OnTimer = Bind(&ticks, &Ticks::Tick);
    guard.OnTimer = Bind(&ticks, &Ticks::Guard);
    PumpUntil([&] { return ticks.outer >= 2; }, "two ticks of the outer timer");
    timer.Enabled = false;
    EXPECT_EQ(ticks.inner, 3) << "ticks inside the box opened by the timer's handler";
    EXPECT_LT(ticks.guardTicks, 200);
}

// A narrow box must not cut its caption: beside the whole caption (in a bold title font)
// there is room for the title bar's icon, close button and margins, and the bar has no
// buttons a message box does not have.
TEST(MessageBoxes, TheBoxIsWideEnoughForItsWholeCaption) {
    const AnsiString title = Application->Title;
    QFont bold = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    bold.setBold(true);
    const QFontMetrics m(bold);
    for (const char* caption : {"H8/3664", "H8/3664 フラッシュ書き込み"}) {
        Application->Title = caption;
        int boxes = 0;
        Hook hook([&](ModalBox& box) {
            if (QWidget* shown = QApplication::activeModalWidget()) {
                ++boxes;
                EXPECT_GE(shown->width() - m.horizontalAdvance(QString::fromUtf8(caption)), 4 * m.height())
                    << caption;
                EXPECT_TRUE(shown->windowFlags() & Qt::WindowCloseButtonHint);
                EXPECT_FALSE(shown->windowFlags() &
                             (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
            }
            box.Dismiss();
        });
        ShowMessage("OK?");
        Application->ShowException(Exception("x"));
        EXPECT_EQ(boxes, 2);
    }
    Application->Title = title;
}

// The program's icon (the installed one, built into this test as into the program) on the
// message box, the exception box and the open dialog, not the window system's generic one:
// at 64 pixels a pin of the chip has the drawing's grey.
TEST(MessageBoxes, TheProgramsIconIsOnEveryBox) {
    EXPECT_FALSE(Application->SetIcon("no-such-icon"));
    ASSERT_TRUE(Application->SetIcon("h8prog"));
    std::vector<QColor> pins;
    Hook hook([&](ModalBox& box) {
        if (QWidget* shown = QApplication::activeModalWidget())
            pins.push_back(shown->windowIcon().pixmap(64).toImage().pixelColor(8, 19));
        box.Dismiss();
    });
    ShowMessage("OK?");
    Application->ShowException(Exception("x"));
    TOpenDialog dialog(nullptr);
    dialog.Execute();
    EXPECT_EQ(pins, std::vector<QColor>(3, QColor(0x9a, 0xa3, 0xad)));
    QApplication::setWindowIcon(QIcon());
}

TEST(MessageBoxes, HandleExceptionOnTheMainThreadShowsAtOnce) {
    std::vector<std::string> texts;
    Hook hook([&](ModalBox& box) {
        texts.push_back(box.Text());
        box.Dismiss();
    });
    try {
        throw Exception("Cannot open file \"x.mot\". No such file or directory");
    } catch (...) {
        Application->HandleException(nullptr);
    }
    try {
        throw 7;
    } catch (...) {
        Application->HandleException(nullptr);
    }
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Cannot open file \"x.mot\". No such file or directory");
    EXPECT_FALSE(texts[1].empty()) << "something is said even for a foreign exception";
}

TEST(OpenDialog, AnsweredThroughTheSeam) {
    const std::string cwd = QDir::currentPath().toStdString();
    struct Case {
        const char* name;
        const char* startName;
        const char* answer; // nullptr: cancel
        bool result;
        std::string fileName; // after Execute
    };
    const Case cases[] = {
        {"typed name gets the default extension", "", "prog", true, cwd + "/prog.mot"},
        {"name with an extension kept", "", "prog.s", true, cwd + "/prog.s"},
        {"absolute name kept", "last.mot", "/tmp/x/a.mot", true, "/tmp/x/a.mot"},
        {"cancel keeps the name", "last.mot", nullptr, false, "last.mot"},
    };
    for (const auto& c : cases) {
        TOpenDialog dialog(nullptr);
        dialog.DefaultExt = "mot";
        dialog.Filter = "Sﾌｫｰﾏｯﾄ(*.mot)|*.mot";
        dialog.InitialDir = "C:\\wrk";
        dialog.FileName = c.startName;
        std::string initialDir, shownDir, filter, ext, text;
        Hook hook([&](ModalBox& box) {
            EXPECT_EQ(box.Kind(), ModalKind::OpenDialog);
            initialDir = box.InitialDir();
            shownDir = box.ShownDir();
            filter = box.Filter();
            ext = box.DefaultExt();
            text = box.Text();
            if (c.answer != nullptr) box.Choose(c.answer);
            else box.Dismiss();
        });
        EXPECT_EQ(dialog.Execute(), c.result) << c.name;
        EXPECT_EQ(dialog.FileName, c.fileName) << c.name;
        EXPECT_EQ(initialDir, "C:\\wrk") << c.name;
        EXPECT_EQ(shownDir, cwd) << "a missing folder falls back to the working folder";
        EXPECT_EQ(filter, "Sﾌｫｰﾏｯﾄ(*.mot)|*.mot");
        EXPECT_EQ(ext, "mot");
        EXPECT_EQ(text, c.startName);
    }
}

// What the user reads in the dialog: Qt's own widget dialog (in the program's modal loop),
// listing the filter by its name exactly as the program wrote it.
TEST(OpenDialog, ListsEachFilterByItsName) {
    std::vector<std::string> entries;
    bool widgetDialog = false;
    Hook hook([&](ModalBox& box) {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        widgetDialog = dialog != nullptr && dialog->findChild<QDialogButtonBox*>() != nullptr;
        if (auto* types = dialog != nullptr ? dialog->findChild<QComboBox*>("fileTypeCombo") : nullptr)
            for (int i = 0; i < types->count(); ++i) entries.push_back(types->itemText(i).toStdString());
        box.Dismiss();
    });
    TOpenDialog dialog(nullptr);
    dialog.Filter = "Sﾌｫｰﾏｯﾄ(*.mot)|*.mot|All (*.*)|*.*;*";
    EXPECT_FALSE(dialog.Execute());
    EXPECT_TRUE(widgetDialog);
    EXPECT_EQ(entries, (std::vector<std::string>{"Sﾌｫｰﾏｯﾄ(*.mot)", "All (*.*)"}));
}

} // namespace
