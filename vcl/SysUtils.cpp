#include "vcl/SysUtils.h"

#include <cstdio>
#include <utility>

Exception::Exception(AnsiString message) : message_(std::move(message)) {}

AnsiString IntToStr(long long value) { return std::to_string(value); }

AnsiString IntToHex(unsigned long long value, int digits) {
    if (digits < 1) digits = 1;
    if (digits > 64) digits = 64; // more than any 64-bit value can need
    char text[80];
    std::snprintf(text, sizeof text, "%0*llX", digits, value);
    return text;
}
