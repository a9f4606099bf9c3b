#include <string>

#include "winapi/Errors.h"

namespace winapi {

std::string ErrorText(DWORD code) {
    wchar_t* wide = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string text;
    if (length > 0 && wide != nullptr) {
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    }
    if (wide != nullptr) LocalFree(wide);
    // The table's texts end in a line break, which a message box or a one-line report does
    // not want.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) text = "Error " + std::to_string(code);
    return text;
}

// A serial device that went away does not say so with one code: it depends on the driver.
// - ERROR_DEVICE_REMOVED (1617): what the documentation names for a removed device (and
//   what the POSIX layer reports).
// - ERROR_BROKEN_PIPE (109): Wine's ReadFile once the other side of its pseudo-terminal
//   closed.
// - ERROR_NOT_READY (21): Wine's WriteFile and ClearCommError then.
// - ERROR_BAD_COMMAND (22) and ERROR_GEN_FAILURE (31): USB serial drivers (usbser.sys and
//   the vendors' own) after a surprise removal, on every call of the still open handle.
// - ERROR_DEVICE_NOT_CONNECTED (1167): the same from drivers that report the device's state.
// Not here: ERROR_ACCESS_DENIED (5), which is also a port that another program holds open,
// and ERROR_OPERATION_ABORTED (995), which is also a purged read or write and Wine's ended
// wait; a removed device fails the next call with one of the codes above.
bool IsLineLost(DWORD code) {
    switch (code) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED: return true;
    default: return false;
    }
}

} // namespace winapi
