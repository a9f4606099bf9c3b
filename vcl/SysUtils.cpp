#include "vcl/SysUtils.h"

#include <cstdio>
#include <utility>

#ifdef VCL_HAVE_WINAPI_ERRORS
#include "winapi/Errors.h"
#endif

Exception::Exception(AnsiString message) : message_(std::move(message)) {}

AnsiString SysErrorMessage(std::uint32_t error) {
#ifdef VCL_HAVE_WINAPI_ERRORS
    return winapi::ErrorText(error);
#else
    // Built without the serial layer: only the number can be told.
    return "System error " + std::to_string(error);
#endif
}

AnsiString IntToStr(long long value) { return std::to_string(value); }

AnsiString IntToHex(unsigned long long value, int digits) {
    if (digits < 1) digits = 1;
    if (digits > 64) digits = 64; // more than any 64-bit value can need
    char text[80];
    std::snprintf(text, sizeof text, "%0*llX", digits, value);
    return text;
}
