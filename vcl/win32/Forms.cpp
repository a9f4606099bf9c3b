// Windows and the application object on Win32: top-level windows, the message loop and the
// exception box.
#include "vcl/Forms.h"

#include <vector>

#include "vcl/win32/Modal.h"
#include "vcl/win32/Widget.h"

using vcl::win32::HandleOf;
using vcl::win32::Wide;

namespace vcl::detail {

class FormState {};
class ApplicationState {};

} // namespace vcl::detail

// --- TForm ---------------------------------------------------------------------------

TForm::TForm(TComponent* Owner)
    : TWinControl(Owner, vcl::detail::NewWindow(), true),
      ClientWidth([this] {
          RECT r{};
          GetClientRect(HandleOf(this), &r);
          return static_cast<int>(r.right - r.left);
      }),
      ClientHeight([this] {
          RECT r{};
          GetClientRect(HandleOf(this), &r);
          return static_cast<int>(r.bottom - r.top);
      }),
      ActiveControl(
          [this]() -> TWinControl* {
              HWND focus = GetFocus();
              if (focus == nullptr || GetAncestor(focus, GA_ROOT) != HandleOf(this))
                  focus = NativeWidget()->lastFocus; // not active: the one it will have
              if (focus == nullptr || focus == HandleOf(this)) return nullptr;
              return dynamic_cast<TWinControl*>(vcl::win32::ControlOf(focus));
          },
          [this](TWinControl* const& control) {
              if (control != nullptr) {
                  control->SetFocus();
              } else {
                  NativeWidget()->lastFocus = nullptr;
                  if (GetActiveWindow() == HandleOf(this)) ::SetFocus(HandleOf(this));
              }
          }) {
    visible_ = false; // a window appears when shown, never by being created
    NativeWidget()->handle = [this](UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
        switch (message) {
        case WM_CLOSE:
            // The window stays (its owner destroys it); closing the main form ends Run.
            Visible = false;
            if (Application->MainForm() == this) Application->Terminate();
            result = 0;
            return true;
        case WM_ACTIVATE:
            // Back to the control that had the focus, as a dialog does.
            if (LOWORD(wParam) != WA_INACTIVE) {
                HWND last = NativeWidget()->lastFocus;
                if (last != nullptr && IsWindowVisible(last) && IsWindowEnabled(last)) {
                    ::SetFocus(last);
                    result = 0;
                    return true;
                }
            }
            return false;
        default: return false;
        }
    };
    SetBounds(0, 0, 640, 480);
}

TForm::~TForm() {
    NativeWidget()->handle = nullptr; // the window's own ways from here on
    Application->FormDestroyed(this);
}

void TForm::ApplyBounds() {
    // The outer rectangle is what a Windows window is placed by; the client area follows.
    SetWindowPos(HandleOf(this), nullptr, left_, top_, width_, height_, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    SetWindowTextW(HandleOf(this), Wide(text).c_str());
}

void TForm::SetVisible(bool visible) {
    visible_ = visible;
    ShowWindow(HandleOf(this), visible ? SW_SHOW : SW_HIDE);
}

void TForm::Show() {
    SetVisible(true);
    // Focus frames always drawn, as the window code expects, not only after a key.
    SendMessageW(HandleOf(this), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
    if (ActiveControl.Get() == nullptr) SelectFirst();
    SetForegroundWindow(HandleOf(this));
    SetActiveWindow(HandleOf(this));
    if (HWND last = NativeWidget()->lastFocus) ::SetFocus(last);
}

void TForm::Close() { SendMessageW(HandleOf(this), WM_CLOSE, 0, 0); }

// --- TApplication --------------------------------------------------------------------

void TApplication::Initialize() {
    vcl::detail::StartWindowSystem();
    vcl::WakeQueuedCalls();
}

void TApplication::Initialize(int&, char**) { Initialize(); }

bool TApplication::SetIcon(const AnsiString& name) {
    // The icon resource of that name in the program (app/windows/h8prog.rc), drawn from the
    // entry of the size each place asks for, not one picture scaled.
    const std::wstring resource = Wide(name);
    auto load = [&](int size) {
        return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), resource.c_str(), IMAGE_ICON, size,
                                             size, LR_DEFAULTCOLOR | LR_SHARED));
    };
    HICON large = load(GetSystemMetrics(SM_CXICON));
    HICON little = load(GetSystemMetrics(SM_CXSMICON));
    if (large == nullptr || little == nullptr) return false;
    vcl::win32::SetProgramIcon(large, little);
    // Every window's, as the Qt side has it: the forms already made, and from now on each
    // new form, message box and open dialog.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* form = dynamic_cast<TForm*>(Components(i))) vcl::win32::ShowProgramIcon(HandleOf(form));
    return true;
}

void TApplication::Run() {
    Initialize();
    if (mainForm_ != nullptr) mainForm_->Show();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) vcl::detail::DispatchOne(msg);
    // The program ends with the loop: the forms go now.
    DestroyForms();
}

void TApplication::Terminate() { PostQuitMessage(0); }

void TApplication::ProcessMessages() {
    if (!TThread::IsMainThread()) return;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam)); // for Run's loop
            return;
        }
        vcl::detail::DispatchOne(msg);
    }
}

void TApplication::ShowException(const Exception& E) {
    if (!TThread::IsMainThread()) {
        TThread::Queue([this, E] { ShowException(E); });
        return;
    }
    vcl::detail::RunMessageBox(vcl::headless::ModalKind::Exception, E.Message(), MB_OK | MB_ICONERROR);
}
