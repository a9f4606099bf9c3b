// What the Win32 side of the framework does beside the window: Shift-JIS files, calls queued
// from other threads and timer ticks reaching a modal box's loop, the open dialog's folder.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Headless.h"
#include "vcl/win32/Win32.h"

namespace {

std::string TempFile(const std::string& bytes) {
    wchar_t folder[MAX_PATH] = {}, path[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"h8v", 0, path);
    const std::string name = vcl::win32::Narrow(path);
    FILE* f = _wfopen(path, L"wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return name;
}

TEST(Win32Text, ShiftJisFilesAreDecodedThroughCodePage932) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string line;
    };
    const Case cases[] = {
        {"full-width", "\x93\x5D\x91\x97", "転送"},
        {"half-width katakana", "\x95\x73\x90\xB3\xB1\xC4\xDE\xDA\xBD", "不正ｱﾄﾞﾚｽ"},
        {"a byte that is no Shift-JIS", "S1\xFF\x41",
         "S1\xEF\xBF\xBD"
         "A"},
        {"a lead byte at the end", "\x8A\xAE\x97\xB9\x93", "完了\xEF\xBF\xBD"},
        {"UTF-8 stays", "転送", "転送"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = TempFile(c.bytes + "\r\n");
        TStrings lines;
        lines.LoadFromFile(name);
        ASSERT_EQ(lines.Count.Get(), 1);
        EXPECT_EQ(lines[0], c.line);
        DeleteFileW(vcl::win32::Wide(name).c_str());
    }
}

TEST(Win32Text, AFileNamedInJapaneseIsFound) {
    const std::string folder = TempFile("");
    DeleteFileW(vcl::win32::Wide(folder).c_str());
    const std::string name = folder + "書き込み.mot";
    FILE* f = _wfopen(vcl::win32::Wide(name).c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("S00600004844521B\r\n", f);
    std::fclose(f);
    TStrings lines;
    lines.LoadFromFile(name);
    EXPECT_EQ(lines.Count.Get(), 1);
    DeleteFileW(vcl::win32::Wide(name).c_str());
}

// A call queued from a worker while a box is up runs inside the box's own loop.
TEST(Win32Modal, QueuedCallsRunInsideAMessageBox) {
    std::atomic<bool> ran{false};
    std::thread worker;
    vcl::headless::SetModalHook([&](vcl::headless::ModalBox&) {
        worker = std::thread([&] {
            TThread::Queue([&] {
                ran = true;
                if (auto* box = vcl::headless::CurrentModal()) box->Dismiss();
            });
        });
    });
    ShowMessage("待っています");
    vcl::headless::SetModalHook({});
    worker.join();
    EXPECT_TRUE(ran);
}

// Ticks go on while a box that the timer's own handler opened is up: the handler is
// entered again from inside the box's loop.
TEST(Win32Modal, TimerTicksGoOnInsideABoxItsHandlerOpened) {
    struct Ticker : TComponent {
        Ticker() : TComponent(nullptr), timer(new TTimer(this)) {
            timer->Interval = 10;
            timer->OnTimer = Bind(this, &Ticker::Tick);
        }
        void Tick(TObject*) {
            ++ticks;
            if (ticks == 1) {
                ShowMessage("tick");
                boxClosedAt = ticks;
            } else if (ticks == 5) {
                if (auto* box = vcl::headless::CurrentModal()) box->Dismiss();
            }
        }
        TTimer* timer;
        int ticks = 0;
        int boxClosedAt = 0;
    } ticker;
    MSG msg;
    const DWORD start = GetTickCount();
    while (ticker.boxClosedAt == 0 && GetTickCount() - start < 10000 && GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    ticker.timer->Enabled = false;
    EXPECT_EQ(ticker.boxClosedAt, 5);
}

// A missing initial folder ("C:\wrk" here) shows the working folder; a name typed without
// its extension gets the default one.
TEST(Win32Modal, TheOpenDialogFallsBackToTheWorkingFolder) {
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    std::string shown, caption;
    vcl::headless::SetModalHook([&](vcl::headless::ModalBox& box) {
        shown = box.ShownDir();
        box.Choose("blink");
    });
    TOpenDialog dialog(nullptr);
    dialog.DefaultExt = "mot";
    dialog.Filter = "Sﾌｫｰﾏｯﾄ(*.mot)|*.mot";
    dialog.InitialDir = "C:\\wrk-that-is-not-there";
    ASSERT_TRUE(dialog.Execute());
    vcl::headless::SetModalHook({});
    std::wstring folder = current;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    EXPECT_EQ(shown, vcl::win32::Narrow(folder));
    EXPECT_EQ(dialog.FileName, vcl::win32::Narrow(folder) + "\\blink.mot");
}

} // namespace
