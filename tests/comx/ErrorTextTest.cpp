// The framework's SysErrorMessage and the serial layer's own text agree on every code the
// layer reports, when the layer has nothing more to say (no device, no errno behind it).
#include <gtest/gtest.h>

#include "vcl/SysUtils.h"
#include "winapi/Errors.h"

namespace {

TEST(ErrorTexts, SysErrorMessageSaysWhatTheSerialLayerSaysForEachCode) {
    const DWORD codes[] = {
        ERROR_SUCCESS,           ERROR_FILE_NOT_FOUND,    ERROR_ACCESS_DENIED,  ERROR_INVALID_HANDLE,
        ERROR_NOT_ENOUGH_MEMORY, ERROR_BAD_COMMAND,       ERROR_GEN_FAILURE,    ERROR_SHARING_VIOLATION,
        ERROR_NOT_SUPPORTED,     ERROR_INVALID_PARAMETER, ERROR_SEM_TIMEOUT,    ERROR_OPERATION_ABORTED,
        ERROR_IO_INCOMPLETE,     ERROR_IO_PENDING,        ERROR_DEVICE_REMOVED, 123456};
    for (const DWORD code : codes) {
        SetLastError(ERROR_SUCCESS == code ? ERROR_GEN_FAILURE : ERROR_SUCCESS); // another code
        EXPECT_EQ(SysErrorMessage(code), winapi::ErrorText(code)) << code;
        EXPECT_FALSE(SysErrorMessage(code).empty());
    }
}

} // namespace
