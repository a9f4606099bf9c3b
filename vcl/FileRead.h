// Reading a file for TStrings::LoadFromFile (inside the framework only). Each platform has
// its own implementation (posix/ here).
#pragma once

#include <cstddef>
#include <functional>

#include "vcl/SysUtils.h"

namespace vcl::detail {

// Tells `sized` the file's size once it is open, then hands the bytes of the regular file
// `fileName` to `take` as they are read, until the file
// ends or `take` returns false. Anything but a regular file (a folder, a FIFO, a device, a
// socket) is refused without waiting for it: a FIFO with no writer would hold the window for
// ever, a device like /dev/zero would never end. So is a file of more than `limit` bytes,
// also one that grows past it while it is read. Raises Exception with the file's name and
// the reason, in the window's language.
// What the implementations share: the reasons in the window's own language (the system's
// text follows the user's locale, and a Japanese sentence with an English reason in it
// reads as two programs).
enum class ReadFault {
    Missing,
    NotFolderOnPath,
    NotPermitted,
    IsFolder,
    TooManyLinks,
    BadName,
    NameTooLong,
    InputOutput,
    TooManyOpen,
    NoMemory
};
AnsiString FaultText(ReadFault fault);
AnsiString ErrorNumberText(long long error);
AnsiString NotRegularText(const char* kind); // kind: what the file is, in words
AnsiString TooLargeText(std::size_t limit);
// Raises the Exception: "ファイル "name" を<what>。" and the reason on the next line.
[[noreturn]] void FailRead(const char* what, const AnsiString& fileName, const AnsiString& reason);

void ReadRegularFile(const AnsiString& fileName, std::size_t limit,
                     const std::function<void(std::size_t size)>& sized,
                     const std::function<bool(const char* data, std::size_t size)>& take);

} // namespace vcl::detail
