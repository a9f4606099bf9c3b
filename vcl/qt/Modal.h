// Modal boxes and dialogs, announced to the headless driver's hook (internal).
#pragma once

#include "vcl/AnsweredBox.h"

class QDialog;
class QMessageBox;
class QWidget;

namespace vcl::detail {

class DialogBox : public AnsweredBox {
public:
    DialogBox(QDialog& dialog, vcl::headless::ModalKind kind, const AnsiString& caption,
              const AnsiString& text);

    void SetDialogSettings(const AnsiString& initialDir, const AnsiString& filter,
                           const AnsiString& defaultExt);
    AnsiString ShownDir() const override;
    void Choose(const AnsiString& fileName) override;

private:
    void Finish(bool chosen) override;

    QDialog& dialog_;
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
