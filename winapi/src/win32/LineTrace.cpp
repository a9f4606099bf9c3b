// On Windows the serial calls are the system's own, which this layer does not stand between:
// it sees no bytes to record.
#include "winapi/LineTrace.h"

bool StartLineTrace(const std::string& path, std::string* error) {
    if (error) *error = path + ": no line trace on Windows (the Linux build records one)";
    return false;
}

bool StopLineTrace(std::string*) { return true; }
