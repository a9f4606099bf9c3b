// The Win32 backend's shared pieces (internal): <windows.h> as the backend includes it, text
// between UTF-8 and the wide functions' UTF-16, and the window thread's message window.
#pragma once

// The wide functions throughout: every text goes through UTF-16.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <string>

#include "vcl/SysUtils.h"

namespace vcl::win32 {

std::wstring Wide(const AnsiString& text);
AnsiString Narrow(const wchar_t* text, int length = -1);
inline AnsiString Narrow(const std::wstring& text) {
    return Narrow(text.c_str(), static_cast<int>(text.size()));
}

// Makes the window thread's hidden message window on the calling thread, which becomes the
// window's thread. A message to a window reaches it from every message loop of the thread,
// the modal ones of boxes and dialogs included, where a thread message would be lost.
void StartWindowThread();
// The message window (nullptr before StartWindowThread).
HWND MessageWindow();
// Runs `call` on the window's thread from its message loop (or a modal one), later.
void PostCall(std::function<void()> call);

} // namespace vcl::win32
