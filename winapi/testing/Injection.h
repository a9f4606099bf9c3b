// Failure injection for the virtual line: every call of the layer asks here first, by
// its Windows name, whether a test wants it to fail, and is counted.
#pragma once

#include <string>

#include "winapi/Windows.h"

namespace winapi::detail {

// The error to fail with (and consumes it), or 0 to go on.
DWORD TakeInjected(const char* call);
void InjectFailure(const std::string& call, DWORD error, unsigned skip);
// Starts counting calls (and clears plans and counts); tests call it through VirtualLine.
void ClearInjections();
unsigned CallCount(const std::string& call);
// Waits until `call` has been made at least `count` times (or the safety bound passed).
bool WaitCallCount(const std::string& call, unsigned count);

} // namespace winapi::detail
