// DCB fields to termios flags and back: what a UART can be told through termios.
#pragma once

#include <termios.h>

#include "winapi/Windows.h"

namespace winapi::detail {

// Fills the line settings of `t` (rate, frame, handshakes, raw mode) from the DCB.
// Returns ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for what termios cannot express. A
// rate without a B-constant is left to the caller: `customRate` gets it (0 otherwise).
DWORD DcbToTermios(const DCB& dcb, termios& t, DWORD& customRate);
// Overwrites the DCB fields that termios holds; the others stay as they are. BaudRate is
// 0 when the rate has no B-constant.
void TermiosToDcb(const termios& t, DCB& dcb);

} // namespace winapi::detail
