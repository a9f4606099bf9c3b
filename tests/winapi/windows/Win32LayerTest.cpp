// The calls the serial layer adds to kernel32 on Windows, and the system's texts it passes on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "winapi/Errors.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(Win32ErrorText, IsTheSystemsTextOnOneLine) {
    const std::string text = winapi::ErrorText(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text, winapi::ErrorText(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(text.back(), ' ');
}

TEST(Win32ErrorText, UnknownCodeIsNamedByNumber) {
    EXPECT_EQ(winapi::ErrorText(0x2FFFFFFFu), "Error 805306367");
}

TEST(Win32LineLost, CodesOfAVanishedDevice) {
    struct Case {
        DWORD code;
        bool lost;
    };
    const Case cases[] = {
        {ERROR_DEVICE_REMOVED, true}, {ERROR_BROKEN_PIPE, true},        {ERROR_NOT_READY, true},
        {ERROR_BAD_COMMAND, true},    {ERROR_GEN_FAILURE, true},        {ERROR_DEVICE_NOT_CONNECTED, true},
        {ERROR_ACCESS_DENIED, false}, {ERROR_OPERATION_ABORTED, false}, {ERROR_FILE_NOT_FOUND, false},
        {ERROR_NOT_SUPPORTED, false}, {ERROR_IO_PENDING, false},        {ERROR_SUCCESS, false},
    };
    for (const Case& c : cases) EXPECT_EQ(winapi::IsLineLost(c.code), c.lost) << "code " << c.code;
}

// A handle that is no port: the wait fails at once with the system's own error.
TEST(Win32CommChange, WaitOnANonPortFails) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitCommChange(event, GetCommChangeCount(event), nullptr, 1000), WAIT_FAILED);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(event);
}

} // namespace
