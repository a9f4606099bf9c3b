// What the screen-less half of the framework asks of the platform it runs on (internal):
// the window thread's wake-up for queued calls, text decoding and thread priorities (file
// reading is FileRead.h). Each platform's part of the folder supplies it, chosen by CMake.
#pragma once

#include <string>

#include "vcl/Classes.h"

namespace vcl::detail {

// Wakes the window's thread so that it calls RunOneQueued once, from its event loop or any
// loop nested in it. False when there is no window's thread yet (no application object):
// WakeQueuedCalls then posts once there is. Called with the queue's lock held.
bool PostQueueWake();
// Runs the call at the head of the queue (Thread.cpp), on the window's thread.
void RunOneQueued();
// True on the window's thread.
bool OnWindowThread();

// Shift-JIS bytes as UTF-8 text; a byte that is no Shift-JIS becomes U+FFFD. `subInFile`:
// the whole file holds the control character SUB somewhere, so a SUB is the file's own.
std::string DecodeShiftJis(const std::string& bytes, bool subInFile);

// The calling thread's id as the system names it to the priority call.
long CurrentNativeThreadId();
// Gives the thread `nativeId` the system's nearest equivalent of `priority`.
void ApplyThreadPriority(long nativeId, TThreadPriority priority);

} // namespace vcl::detail
