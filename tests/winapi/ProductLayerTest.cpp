// The layer the shipped programs link: the device map knows real devices only, so the
// tests' virtual line is not there to be opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "winapi/Errors.h"
#include "winapi/Windows.h"

namespace {

TEST(ProductLayer, AVirtualLineNameIsJustAPathThatDoesNotExist) {
    setenv("COM1", "virtual:comx", 1);
    HANDLE h = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(winapi::ErrorText(GetLastError()), std::string("virtual:comx: ") + std::strerror(ENOENT));
}

} // namespace
