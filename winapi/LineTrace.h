// A record of what this host puts on its serial lines and takes off them, for chasing a
// problem on a real board where no simulator keeps a trace.
//
// While a trace runs, every port the layer opens writes to its file, one line per event:
//   TIME open DEVICE RATE   the port's rate was set (the first SetCommState after CreateFileA,
//                           and again whenever SetCommState changes the rate of the open port)
//   TIME tx BB BB ...       one WriteFile, the bytes as they went to the device
//   TIME rx BB BB ...       one ReadFile that returned bytes, the bytes it returned
//   TIME close              the port's handle was closed
// TIME is in microseconds (decimal) since the first port was opened after StartLineTrace;
// bytes are two upper-case hexadecimal digits each, no prefix, one space apart. Each line
// reaches the operating system as it is written, so the file survives a crash of the
// program. A write that the device completes later (ERROR_IO_PENDING, which only the test
// line gives) is not traced.
//
// Both calls are safe on any thread; so is the traffic they record (the send thread, the
// event thread and the window's thread all write lines). When no trace runs, a port pays
// one atomic load per traced call.
//
// On Windows, where the serial calls are the system's own, StartLineTrace refuses with that
// reason.
#pragma once

#include <string>

// Starts a trace into `path` (created, or emptied when it exists), ending one that runs.
// Returns false, with the reason in *error when `error` is not null ("PATH: No such file or
// directory"), when the file cannot be created; no trace runs then.
bool StartLineTrace(const std::string& path, std::string* error);
// Ends the trace and closes its file; nothing when none runs. Returns false, with the reason
// in *error when `error` is not null ("PATH: No space left on device: ..."), when a line
// could not be written whole (a full disk) or the file did not close cleanly: the trace
// then ends early, at the last line written whole. A transfer never waits or fails for it.
bool StopLineTrace(std::string* error = nullptr);
