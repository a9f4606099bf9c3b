// Qt's own texts follow the user's language: a user whose LANG is ja_JP.UTF-8.
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <gtest/gtest.h>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/Headless.h"

namespace {

bool HasNonAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F) return true;
    return false;
}

TEST(Locale, TheFileDialogSpeaksTheUsersLanguage) {
    QString accept, reject;
    bool widgetDialog = false;
    vcl::headless::SetModalHook([&](vcl::headless::ModalBox& box) {
        // Qt's own dialog, drawn with widgets (not a desktop's native one).
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (auto* buttons = dialog != nullptr ? dialog->findChild<QDialogButtonBox*>() : nullptr) {
            widgetDialog = true;
            if (QPushButton* b = buttons->button(QDialogButtonBox::Open)) accept = b->text();
            if (QPushButton* b = buttons->button(QDialogButtonBox::Cancel)) reject = b->text();
        }
        box.Dismiss();
    });
    TOpenDialog dialog(nullptr);
    dialog.Filter = "Sﾌｫｰﾏｯﾄ(*.mot)|*.mot";
    EXPECT_FALSE(dialog.Execute());
    vcl::headless::SetModalHook({});

    ASSERT_TRUE(widgetDialog);
    EXPECT_NE(accept.toStdString(), "&Open");
    EXPECT_TRUE(HasNonAscii(accept)) << accept.toStdString();
    EXPECT_NE(reject.toStdString(), "Cancel");
    EXPECT_TRUE(HasNonAscii(reject)) << reject.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // What a Japanese desktop session sets; nothing that would override LANG.
    setenv("LANG", "ja_JP.UTF-8", 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
    QApplication qt(argc, argv);
    Application->Initialize();
    Application->Title = "H8/3664";
    return RUN_ALL_TESTS();
}
