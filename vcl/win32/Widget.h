// The Win32 backend's drawing of a control: its window, with what the backend keeps beside
// it, and the way from a control to its window and back (for the backend, tests and
// screenshots).
#pragma once

#include <functional>
#include <memory>

#include "vcl/Widget.h"
#include "vcl/win32/Win32.h"

namespace vcl::detail {

class Widget {
public:
    HWND hwnd = nullptr;
    TControl* control = nullptr;
    WNDPROC baseProc = nullptr; // the window class's own procedure, which ours runs before
    FontSpec font;              // what it shows: its own font or its parent's
    bool ownFont = false;
    std::shared_ptr<void> hfont; // the GDI font, shared with the children that show it

    // The control's own part of the messages: returns true when it handled `message`.
    std::function<bool(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)> handle;
    // A notification of the control to its parent (BN_CLICKED, EN_CHANGE).
    std::function<void(WORD code)> notify;
    // After the font it shows has changed (its own or its parent's).
    std::function<void()> fontChanged;
    HWND lastFocus = nullptr; // a window's: the control that had the focus last
};

// A child control of the window class `className`, first placed on a hidden window (the
// control's parent places it on its own later).
Widget* NewChild(const wchar_t* className, DWORD style, DWORD exStyle = 0);
// A top-level window.
Widget* NewWindow();
// Registers the backend's window classes, loads the controls' libraries and makes the
// message window; the first call's thread is the window's thread.
void StartWindowSystem();

// The form whose window holds `hwnd` (itself, or an ancestor), or nullptr.
TControl* FormOf(HWND hwnd);
// The message loop's part of one message: a window's keyboard navigation (Tab, arrows,
// Enter) first, as the Windows dialog manager does it, else translated and dispatched.
void DispatchOne(MSG& msg);

} // namespace vcl::detail

namespace vcl::win32 {

inline HWND HandleOf(const TControl* control) { return control->NativeWidget()->hwnd; }
// The control that `hwnd` (or the nearest of its parents) draws, or nullptr.
TControl* ControlOf(HWND hwnd);

// The program's icon (TApplication::SetIcon), in the title bar's and the task switcher's
// sizes; ShowProgramIcon puts it on a top-level window (a form, a box, the open dialog).
void SetProgramIcon(HICON large, HICON little);
void ShowProgramIcon(HWND window);

} // namespace vcl::win32
