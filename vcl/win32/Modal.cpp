#include "vcl/win32/Modal.h"

#include <vector>

#include "vcl/Forms.h"
#include "vcl/ModalStack.h"
#include "vcl/win32/Widget.h"

#include <commdlg.h>

using vcl::win32::Narrow;
using vcl::win32::Wide;

namespace vcl::detail {

namespace {

// The box being started on this thread, for the creation watch (boxes start one at a time).
ModalDialog* starting = nullptr;

} // namespace

ModalDialog::ModalDialog(vcl::headless::ModalKind kind, const AnsiString& caption, const AnsiString& text) {
    kind_ = kind;
    caption_ = caption;
    text_ = text;
}

ModalDialog::~ModalDialog() { *up_ = false; }

void ModalDialog::SetDialogSettings(const AnsiString& initialDir, const AnsiString& filter,
                                    const AnsiString& defaultExt, const AnsiString& shownDir) {
    initialDir_ = initialDir;
    filter_ = filter;
    defaultExt_ = defaultExt;
    shownDir_ = shownDir;
}

LRESULT CALLBACK ModalDialog::WatchCreation(int code, WPARAM wParam, LPARAM lParam) {
    // The first dialog window activated while the box starts is the box.
    if (code == HCBT_ACTIVATE && starting != nullptr && starting->hwnd_ == nullptr) {
        wchar_t cls[16] = {};
        GetClassNameW(reinterpret_cast<HWND>(wParam), cls, 16);
        if (wcscmp(cls, L"#32770") == 0) {
            ModalDialog* box = starting;
            box->hwnd_ = reinterpret_cast<HWND>(wParam);
            vcl::win32::ShowProgramIcon(box->hwnd_);
            // Called once the box's own loop runs: that is when a person could first see
            // and answer it.
            vcl::win32::PostCall([box, up = box->up_] {
                if (!*up || box->answered_) return;
                if (vcl::headless::ModalHook hook = CurrentHook()) hook(*box);
            });
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void ModalDialog::Begin() {
    *up_ = true;
    PushModal(this);
    starting = this;
    watch_ = SetWindowsHookExW(WH_CBT, &WatchCreation, nullptr, GetCurrentThreadId());
}

void ModalDialog::End() {
    if (watch_ != nullptr) UnhookWindowsHookEx(watch_);
    watch_ = nullptr;
    if (starting == this) starting = nullptr;
    *up_ = false;
    PopModal(this);
}

void ModalDialog::Finish(bool) {
    if (hwnd_ == nullptr) return;
    // OK for a message box; the open dialog is cancelled, and a chosen file taken from here.
    PostMessageW(hwnd_, WM_COMMAND, kind_ == vcl::headless::ModalKind::OpenDialog ? IDCANCEL : IDOK, 0);
}

AnsiString ModalDialog::ShownDir() const {
    if (kind_ != vcl::headless::ModalKind::OpenDialog) return {};
    if (hwnd_ != nullptr) {
        wchar_t path[MAX_PATH] = {};
        if (SendMessageW(hwnd_, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(path)) > 0)
            return Narrow(path);
    }
    return shownDir_;
}

void ModalDialog::Choose(const AnsiString& fileName) {
    if (kind_ != vcl::headless::ModalKind::OpenDialog) {
        Dismiss();
        return;
    }
    if (answered_) return;
    // Taken as given, without checking that the file exists, so that a test can hand the
    // program a name that then fails to load.
    std::wstring path = Wide(fileName);
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    const bool absolute = (path.size() > 1 && path[1] == L':') || (!path.empty() && path[0] == L'\\');
    if (!absolute) path = Wide(ShownDir()) + L"\\" + path;
    const std::size_t name = path.find_last_of(L'\\') + 1;
    if (path.find(L'.', name) == std::wstring::npos && !defaultExt_.empty()) path += L"." + Wide(defaultExt_);
    std::vector<wchar_t> full(32768);
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    Answer(n > 0 && n < full.size() ? Narrow(full.data(), static_cast<int>(n)) : Narrow(path));
}

HWND DialogOwner() {
    if (HWND active = GetActiveWindow()) return active;
    if (Application != nullptr && Application->MainForm() != nullptr)
        return vcl::win32::HandleOf(Application->MainForm());
    return nullptr;
}

AnsiString BoxCaption() {
    if (Application != nullptr && !Application->Title.empty()) return Application->Title;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
    return Narrow(name);
}

void RunMessageBox(vcl::headless::ModalKind kind, const AnsiString& text, UINT style) {
    StartWindowSystem();
    const AnsiString caption = BoxCaption();
    ModalDialog box(kind, caption, text);
    box.Run([&] { return MessageBoxW(DialogOwner(), Wide(text).c_str(), Wide(caption).c_str(), style); });
}

} // namespace vcl::detail
