// Reading a file for TStrings::LoadFromFile on Windows: the name through the wide functions.
#include "vcl/FileRead.h"

#include "vcl/win32/Win32.h"

namespace vcl::detail {

namespace {

// Reads a disk file in chunks for a caller that supplies two callbacks, and words the failures.
// ReadRegularFile opens the file, turns away folders, devices and files over the limit, announces
// the size through sized, then feeds take until the end or until take returns false. Failures go
// to FailRead, with Reason translating Windows error codes; a code without a case is shown by
// number.
AnsiString Reason(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return FaultText(ReadFault::Missing);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return FaultText(ReadFault::NotPermitted);
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return FaultText(ReadFault::BadName);
    case ERROR_FILENAME_EXCED_RANGE: return FaultText(ReadFault::NameTooLong);
    case ERROR_TOO_MANY_OPEN_FILES: return FaultText(ReadFault::TooManyOpen);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return FaultText(ReadFault::NoMemory);
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE: return FaultText(ReadFault::InputOutput);
    default: return ErrorNumberText(error);
    }
}

// Closes the file on each way out, exceptions included. Copying is deleted because two owners
// would close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null.
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

} // namespace

// The steps after each FailRead rely on it not returning. An empty file calls sized with 0 and
// take not at all.
void ReadRegularFile(const AnsiString& fileName, std::size_t limit,
                     const std::function<void(std::size_t size)>& sized,
                     const std::function<bool(const char* data, std::size_t size)>& take) {
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is named as one below
    // instead of "access denied"; the type is judged on the opened file itself.
    const Handle file(CreateFileW(vcl::win32::Wide(fileName).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) FailRead("開けません", fileName, Reason(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        // No file information: a pipe, a console or a device such as COM1.
        FailRead("開けません", fileName, NotRegularText("デバイス"));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        FailRead("開けません", fileName, NotRegularText("フォルダ"));
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        FailRead("開けません", fileName, NotRegularText("デバイス"));
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296.
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Compared in 64 bits before the cast to size_t, which could cut the number short in a 32-bit
    // build.
    if (size > limit) FailRead("開けません", fileName, TooLargeText(limit));
    sized(static_cast<std::size_t>(size));

    std::string chunk(65536, '\0');
    std::size_t total = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr))
            FailRead("読めません", fileName, Reason(GetLastError()));
        // A successful read of zero bytes is the end of the file.
        if (n == 0) return;
        total += n;
        // Checked again because the file is shared for writing and may have grown since sized.
        // With a limit of 100000, a second full chunk brings total to 131072 and fails before take
        // sees it.
        if (total > limit) FailRead("読めません", fileName, TooLargeText(limit));
        // chunk is reused by the next read, so take must copy what it wants to keep.
        if (!take(chunk.data(), n)) return;
    }
}

} // namespace vcl::detail
