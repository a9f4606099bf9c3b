#include "vcl/SysUtils.h"

#include <cstdio>
#include <utility>

Exception::Exception(AnsiString message) : message_(std::move(message)) {}

AnsiString SysErrorMessage(std::uint32_t error) {
    // The Windows message table's texts for the codes the serial layer reports.
    switch (error) {
    case 0: return "The operation completed successfully.";
    case 2: return "The system cannot find the file.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 22: return "The device does not recognize the command.";
    case 31: return "A device attached to the system is not functioning.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 50: return "The request is not supported.";
    case 87: return "The parameter is incorrect.";
    case 121: return "The semaphore timeout period has expired.";
    case 995:
        return "The I/O operation has been aborted because of either a thread exit or an application "
               "request.";
    case 996: return "Overlapped I/O event is not in a signaled state.";
    case 997: return "Overlapped I/O operation is in progress.";
    case 1617: return "The device has been removed.";
    default: return "Error " + std::to_string(error);
    }
}

AnsiString IntToStr(long long value) { return std::to_string(value); }

AnsiString IntToHex(unsigned long long value, int digits) {
    if (digits < 1) digits = 1;
    if (digits > 64) digits = 64; // more than any 64-bit value can need
    char text[80];
    std::snprintf(text, sizeof text, "%0*llX", digits, value);
    return text;
}
