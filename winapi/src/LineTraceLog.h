// The layer's side of LineTrace.h: the calls that write the trace's lines.
#pragma once

#include <atomic>
#include <string>

#include "winapi/Windows.h"

namespace winapi::detail {

extern std::atomic<bool> gLineTraceOn;

inline bool LineTraceOn() { return gLineTraceOn.load(std::memory_order_relaxed); }

// Each writes one line when a trace runs and does nothing otherwise.
void TracePortOpened();
void TraceRate(const std::string& device, DWORD rate);
void TraceBytes(const char* kind, const BYTE* data, DWORD size);
void TraceClose();

} // namespace winapi::detail
