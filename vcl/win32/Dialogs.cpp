// The open dialog and the message box, the system's own.
#include "vcl/Dialogs.h"

#include <vector>

#include "vcl/win32/Modal.h"
#include "vcl/win32/Widget.h"

#include <commdlg.h>

using vcl::win32::Narrow;
using vcl::win32::Wide;

// Runs the system's open dialog and message box through the shared modal helpers. Execute turns
// the properties into an OPENFILENAMEW, runs it inside a ModalDialog, and writes FileName back
// when a file was picked. ShowMessage can be called from another thread, where it queues itself.
TOpenDialog::TOpenDialog(TComponent* Owner) : TComponent(Owner) {}

bool TOpenDialog::Execute() {
    vcl::detail::StartWindowSystem();
    // "Name|pattern|Name|pattern" -> "Name\0pattern\0Name\0pattern\0\0".
    std::wstring filter = Wide(Filter);
    for (auto& c : filter)
        if (c == L'|') c = L'\0';
    filter.append(2, L'\0');
    // A missing initial folder (such as "C:\wrk") falls back to the working folder, as
    // the dialog itself may or may not do depending on the Windows version.
    std::wstring initial = Wide(InitialDir);
    const DWORD attributes = initial.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(initial.c_str());
    // A path that exists but names a file falls back too.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        std::vector<wchar_t> current(32768);
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
        initial.assign(current.data(), n);
    }
    std::vector<wchar_t> file(32768);
    const std::wstring start = Wide(FileName);
    // copy adds no null; the zero-filled buffer and the size - 1 cap keep the name terminated.
    start.copy(file.data(), std::min(start.size(), file.size() - 1));
    const std::wstring title = Wide(Title);
    const std::wstring defaultExt = Wide(DefaultExt);

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = vcl::detail::DialogOwner();
    // Filter is tested, not filter, which already holds two nulls here and is never empty.
    ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    // ofn borrows these local strings and buffers, so they must stay unchanged until Run returns.
    ofn.lpstrInitialDir = initial.c_str();
    ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
    ofn.lpstrDefExt = defaultExt.empty() ? nullptr : defaultExt.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;

    vcl::detail::ModalDialog box(vcl::headless::ModalKind::OpenDialog, Title, FileName);
    box.SetDialogSettings(InitialDir, Filter, DefaultExt, Narrow(initial));
    const BOOL ok = box.Run([&] { return GetOpenFileNameW(&ofn); });
    // A file chosen through the box wins over the system dialog's result, and FilterIndex then
    // keeps its value.
    if (box.Chosen()) {
        FileName = box.ChosenFile();
        return true;
    }
    // Cancelled or failed: FileName and FilterIndex stay as they were.
    if (!ok) return false;
    FileName = Narrow(file.data());
    FilterIndex = static_cast<int>(ofn.nFilterIndex);
    return true;
}

void ShowMessage(const AnsiString& text) {
    // The lambda holds its own copy of text, since the caller's string may be gone when the queued
    // call runs.
    if (!TThread::IsMainThread()) {
        // Windows live on the window's thread only.
        TThread::Queue([text] { ShowMessage(text); });
        return;
    }
    vcl::detail::RunMessageBox(vcl::headless::ModalKind::Message, text, MB_OK);
}
