// Reading a file for TStrings::LoadFromFile on Windows: the name through the wide functions.
#include "vcl/FileRead.h"

#include "vcl/win32/Win32.h"

namespace vcl::detail {

namespace {

// The reason in the window's own language, as the Linux side words it.
AnsiString Reason(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return "ファイルがありません。";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "読み取りの権限がありません。";
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return "ファイル名が正しくありません。";
    case ERROR_FILENAME_EXCED_RANGE: return "ファイル名が長すぎます。";
    case ERROR_TOO_MANY_OPEN_FILES: return "開いているファイルが多すぎます。";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "メモリが足りません。";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE: return "入出力エラーです。";
    default: return "エラー番号 " + IntToStr(error) + "。";
    }
}

[[noreturn]] void Fail(const char* what, const AnsiString& fileName, const AnsiString& reason) {
    throw Exception("ファイル \"" + fileName + "\" を" + what + "。\r\n" + reason);
}

AnsiString TooLarge(std::size_t limit) {
    return "ファイルが大きすぎます（上限 " + IntToStr(static_cast<long long>(limit >> 20)) + " MiB）。";
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

} // namespace

void ReadRegularFile(const AnsiString& fileName, std::size_t limit,
                     const std::function<void(std::size_t size)>& sized,
                     const std::function<bool(const char* data, std::size_t size)>& take) {
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is named as one below
    // instead of "access denied"; the type is judged on the opened file itself.
    const Handle file(CreateFileW(vcl::win32::Wide(fileName).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) Fail("開けません", fileName, Reason(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        // No file information: a pipe, a console or a device such as COM1.
        Fail("開けません", fileName, "通常のファイルではありません（デバイス）。");
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        Fail("開けません", fileName, "通常のファイルではありません（フォルダ）。");
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        Fail("開けません", fileName, "通常のファイルではありません（デバイス）。");
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > limit) Fail("開けません", fileName, TooLarge(limit));
    sized(static_cast<std::size_t>(size));

    std::string chunk(65536, '\0');
    std::size_t total = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr))
            Fail("読めません", fileName, Reason(GetLastError()));
        if (n == 0) return;
        total += n;
        if (total > limit) Fail("読めません", fileName, TooLarge(limit));
        if (!take(chunk.data(), n)) return;
    }
}

} // namespace vcl::detail
