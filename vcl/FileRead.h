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
void ReadRegularFile(const AnsiString& fileName, std::size_t limit,
                     const std::function<void(std::size_t size)>& sized,
                     const std::function<bool(const char* data, std::size_t size)>& take);

} // namespace vcl::detail
