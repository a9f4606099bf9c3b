// The table of objects behind HANDLE values. Handle values count up and are never used
// twice in a run, so a stale handle held by a thread that has not yet noticed a Close
// finds nothing (ERROR_INVALID_HANDLE) instead of the next port.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "posix/Wake.h"
#include "winapi/Windows.h"

namespace winapi::detail {

class Object {
public:
    virtual ~Object() = default;
    // Called by CloseHandle after the handle left the table; returns FALSE with the last
    // error set when closing failed (the object then goes back into the table).
    virtual BOOL OnClose() { return TRUE; }
    // For an object with an overlapped operation that completes only while someone waits for
    // its event (a port's comm event wait): runs the operation on the waiter's thread until
    // it has completed, one of the `count` descriptors `fds` is readable, or `deadline`
    // (NowMs() time, -1: none) has passed. A deadline already passed makes one look, no wait.
    virtual void Advance(const int* /*fds*/, int /*count*/, std::int64_t /*deadline*/) {}
};

class Event : public Object {
public:
    explicit Event(bool manualReset, bool initial);
    bool Valid() const { return wake_.Valid(); }
    // Setting a set event, or resetting one that is not, makes no system call: every
    // overlapped read and write completes by setting its event, which nobody resets.
    void Set();
    void Reset();
    int Fd() const { return wake_.Fd(); }
    // Consumes the signal of an auto-reset event; a manual-reset event stays set.
    // Returns whether the event was signalled.
    bool TryTake();
    // The object whose pending operation sets this event when it completes (null: none).
    void Bind(std::weak_ptr<Object> driver);
    std::shared_ptr<Object> Driver();

private:
    std::weak_ptr<Object> driver_; // under lock_
    bool manual_;
    std::mutex lock_;
    bool set_ = false; // what the descriptor says, under lock_
    Wake wake_;
};

HANDLE Insert(std::shared_ptr<Object> object);
std::shared_ptr<Object> Find(HANDLE handle);
std::shared_ptr<Event> FindEvent(HANDLE handle);
// Removes it from the table; returns null for an unknown handle.
std::shared_ptr<Object> Remove(HANDLE handle);
void Reinsert(HANDLE handle, std::shared_ptr<Object> object);

// Milliseconds left until `deadline` for poll() (-1 when the wait has no limit).
std::int64_t NowMs();
int MsLeft(std::int64_t deadline);

} // namespace winapi::detail
