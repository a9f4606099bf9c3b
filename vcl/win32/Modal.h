// Modal boxes and dialogs on Win32, announced to the headless driver's hook (internal).
#pragma once

#include <memory>

#include "vcl/AnsweredBox.h"
#include "vcl/win32/Win32.h"

namespace vcl::detail {

class ModalDialog : public AnsweredBox {
public:
    ModalDialog(vcl::headless::ModalKind kind, const AnsiString& caption, const AnsiString& text);
    ~ModalDialog() override;

    void SetDialogSettings(const AnsiString& initialDir, const AnsiString& filter,
                           const AnsiString& defaultExt, const AnsiString& shownDir);
    AnsiString ShownDir() const override;
    void Choose(const AnsiString& fileName) override;

    // Runs `show` (MessageBoxW, GetOpenFileNameW: a call with its own modal loop) with this
    // box announced: its window is found as it comes up, and the hook is called from inside
    // its loop.
    template <class F>
    auto Run(F show) {
        Begin();
        auto result = show();
        End();
        return result;
    }

private:
    void Begin();
    void End();
    void Finish(bool chosen) override;
    static LRESULT CALLBACK WatchCreation(int code, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr; // the box's window, once it is up
    HHOOK watch_ = nullptr;
    std::shared_ptr<bool> up_ = std::make_shared<bool>(false);
    AnsiString shownDir_;
};

// The window a box is shown over: the active window of the thread, else the main form's.
HWND DialogOwner();
// The caption of message boxes: the application title, else the program's name.
AnsiString BoxCaption();
// A message box with `text` (line breaks as written) and OK.
void RunMessageBox(vcl::headless::ModalKind kind, const AnsiString& text, UINT style);

} // namespace vcl::detail
