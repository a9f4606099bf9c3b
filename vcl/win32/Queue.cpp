// The window's thread on Win32: its message window, which wakes it for queued calls.
#include <atomic>

#include "vcl/Platform.h"
#include "vcl/win32/Win32.h"

namespace {

// Brings work to the thread that owns a message-only window: posting puts a message in its queue,
// and MessageProc does the work when that thread dispatches it. A wake carries no data and runs
// one queued item, while a call brings its own function in lParam. StartWindowThread has to come
// first, as it makes the window that both are posted to.
constexpr UINT kRunQueued = WM_APP + 1;
constexpr UINT kRunCall = WM_APP + 2;

std::atomic<HWND> messageWindow{nullptr};
std::atomic<DWORD> windowThread{0};

LRESULT CALLBACK MessageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kRunQueued: vcl::detail::RunOneQueued(); return 0;
    case kRunCall: {
        auto* call = reinterpret_cast<std::function<void()>*>(lParam);
        // No exception may escape into the system code that called this procedure; catching it
        // here also lets the delete below run.
        try {
            (*call)();
        } catch (...) {
            vcl::ReportException(nullptr, std::current_exception());
        }
        delete call;
        return 0;
    }
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace

namespace vcl::win32 {

std::wstring Wide(const AnsiString& text) {
    if (text.empty()) return {};
    // The first call only measures: the two UTF-8 bytes of "é" give n = 1, with no terminator
    // counted.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

AnsiString Narrow(const wchar_t* text, int length) {
    if (length < 0) length = static_cast<int>(wcslen(text));
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    AnsiString narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

void StartWindowThread() {
    if (messageWindow.load() != nullptr) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = MessageProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"H8VclMessages";
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                nullptr);
    // Stored before the window, so a thread that sees the window also sees its owner's id.
    windowThread.store(GetCurrentThreadId());
    messageWindow.store(hwnd);
}

HWND MessageWindow() { return messageWindow.load(); }

void PostCall(std::function<void()> call) {
    auto* posted = new std::function<void()>(std::move(call));
    // A successful post hands the function to MessageProc, which deletes it; after a failed one it
    // is still ours.
    if (!PostMessageW(MessageWindow(), kRunCall, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

} // namespace vcl::win32

namespace vcl::detail {

bool PostQueueWake() {
    HWND hwnd = messageWindow.load();
    return hwnd != nullptr && PostMessageW(hwnd, kRunQueued, 0, 0);
}

bool OnWindowThread() {
    // Zero means that no window thread has been set yet.
    const DWORD thread = windowThread.load();
    return thread != 0 && thread == GetCurrentThreadId();
}

} // namespace vcl::detail
