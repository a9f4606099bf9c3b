// Modal boxes and dialogs, announced to the headless driver's hook (internal).
#pragma once

#include "vcl/Headless.h"

class QDialog;
class QMessageBox;
class QWidget;

namespace vcl::detail {

class DialogBox : public vcl::headless::ModalBox {
public:
    DialogBox(QDialog& dialog, vcl::headless::ModalKind kind, const AnsiString& caption,
              const AnsiString& text);

    void SetDialogSettings(const AnsiString& initialDir, const AnsiString& filter,
                           const AnsiString& defaultExt);
    AnsiString ShownDir() const override;
    void Dismiss() override;
    void Choose(const AnsiString& fileName) override;
    void ChooseExactly(const AnsiString& path) override;

    bool Answered() const { return answered_; }
    bool Chosen() const { return chosen_; }
    const AnsiString& ChosenFile() const { return chosenFile_; }

private:
    QDialog& dialog_;
    bool answered_ = false;
    bool chosen_ = false;
    AnsiString chosenFile_;
};

// Runs the dialog's own modal loop (timers, queued calls and input go on inside it) and
// returns its result. The headless hook, if any, is called from inside that loop.
int RunModal(QDialog& dialog, DialogBox& box);

// The widget a box is shown over: the active window, else the main form's.
QWidget* DialogParent();

// The caption of message boxes: the application title, else the program's name.
AnsiString BoxCaption();

// A message box's caption bar as the Windows one: the close button only, and the box wide
// enough that the window manager shows the whole caption, not an elided one.
void FitCaption(QMessageBox& box);

} // namespace vcl::detail
