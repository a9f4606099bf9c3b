// Modal boxes and dialogs on Win32, announced to the headless driver's hook (internal).
#pragma once

#include <memory>

#include "vcl/Headless.h"
#include "vcl/win32/Win32.h"

namespace vcl::detail {

class ModalDialog : public vcl::headless::ModalBox {
public:
    ModalDialog(vcl::headless::ModalKind kind, const AnsiString& caption, const AnsiString& text);
    ~ModalDialog() override;

    void SetDialogSettings(const AnsiString& initialDir, const AnsiString& filter,
                           const AnsiString& defaultExt, const AnsiString& shownDir);
    AnsiString ShownDir() const override;
    void Dismiss() override;
    void Choose(const AnsiString& fileName) override;
    void ChooseExactly(const AnsiString& path) override;

    bool Chosen() const { return chosen_; }
    const AnsiString& ChosenFile() const { return chosenFile_; }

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
    void Close();
    static LRESULT CALLBACK WatchCreation(int code, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr; // the box's window, once it is up
    HHOOK watch_ = nullptr;
    std::shared_ptr<bool> up_ = std::make_shared<bool>(false);
    bool answered_ = false;
    bool chosen_ = false;
    AnsiString chosenFile_, shownDir_;
};

// The window a box is shown over: the active window of the thread, else the main form's.
HWND DialogOwner();
// The caption of message boxes: the application title, else the program's name.
AnsiString BoxCaption();
// A message box with `text` (line breaks as written) and OK.
void RunMessageBox(vcl::headless::ModalKind kind, const AnsiString& text, UINT style);

} // namespace vcl::detail
