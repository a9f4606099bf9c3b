// Where a call of the layer lets a test make it fail. Only the tests' build of the layer
// (winapi_testing) asks: there INJECTED(call) is the error a test planned for the call
// named by its Windows name (0 to go on), and the call is counted. The product's build
// compiles INJECTED to a constant 0, so its calls carry no check at all.
#pragma once

#include "winapi/Windows.h"

#ifdef H8_WINAPI_TESTING
namespace winapi::detail {
DWORD TakeInjected(const char* call);
}
#define INJECTED(call) ::winapi::detail::TakeInjected(call)
#else
#define INJECTED(call)                                                                                       \
    DWORD { 0 }
#endif
