#include "Objects.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "InjectionPoint.h"
#include "LastError.h"

namespace winapi::detail {
namespace {

std::mutex gTableLock;
std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> gTable;
std::uintptr_t gNext = 0x100;

} // namespace

Event::Event(bool manualReset, bool initial) : manual_(manualReset) {
    if (initial) Set();
}

void Event::Set() {
    std::lock_guard lock(lock_);
    if (set_) return;
    wake_.Set();
    set_ = true;
}

void Event::Reset() {
    std::lock_guard lock(lock_);
    if (!set_) return;
    wake_.Clear();
    set_ = false;
}

bool Event::TryTake() {
    std::lock_guard lock(lock_);
    if (!set_) return false;
    if (!manual_) {
        wake_.Clear();
        set_ = false;
    }
    return true;
}

void Event::Bind(std::weak_ptr<Object> driver) {
    std::lock_guard lock(lock_);
    driver_ = std::move(driver);
}

std::shared_ptr<Object> Event::Driver() {
    std::lock_guard lock(lock_);
    return driver_.lock();
}

HANDLE Insert(std::shared_ptr<Object> object) {
    std::lock_guard lock(gTableLock);
    std::uintptr_t key = gNext;
    gNext += 4;
    gTable.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<Object> Find(HANDLE handle) {
    std::lock_guard lock(gTableLock);
    auto it = gTable.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == gTable.end() ? nullptr : it->second;
}

std::shared_ptr<Event> FindEvent(HANDLE handle) { return std::dynamic_pointer_cast<Event>(Find(handle)); }

std::shared_ptr<Object> Remove(HANDLE handle) {
    std::lock_guard lock(gTableLock);
    auto it = gTable.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == gTable.end()) return nullptr;
    auto object = std::move(it->second);
    gTable.erase(it);
    return object;
}

void Reinsert(HANDLE handle, std::shared_ptr<Object> object) {
    std::lock_guard lock(gTableLock);
    gTable.emplace(reinterpret_cast<std::uintptr_t>(handle), std::move(object));
}

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int MsLeft(std::int64_t deadline) {
    if (deadline < 0) return -1;
    std::int64_t left = deadline - NowMs();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

} // namespace winapi::detail

using namespace winapi::detail;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR) {
    if (DWORD err = INJECTED("CreateEventA")) {
        Fail(err);
        return nullptr;
    }
    auto event = std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE);
    if (!event->Valid()) {
        FailErrno(errno);
        return nullptr;
    }
    return Insert(std::move(event));
}

BOOL SetEvent(HANDLE hEvent) {
    auto event = FindEvent(hEvent);
    if (!event) return Fail(ERROR_INVALID_HANDLE);
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    auto event = FindEvent(hEvent);
    if (!event) return Fail(ERROR_INVALID_HANDLE);
    event->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || bWaitAll) {
        Fail(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Event>> events;
    std::vector<int> fds;
    for (DWORD i = 0; i < nCount; ++i) {
        auto event = FindEvent(lpHandles[i]);
        if (!event) {
            Fail(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        fds.push_back(event->Fd());
        events.push_back(std::move(event));
    }
    const std::int64_t deadline = dwMilliseconds == INFINITE ? -1 : NowMs() + dwMilliseconds;
    for (bool last = false;; last = MsLeft(deadline) == 0) {
        for (DWORD i = 0; i < nCount; ++i)
            if (events[i]->TryTake()) return WAIT_OBJECT_0 + i;
        if (last) return WAIT_TIMEOUT;
        // An event that an overlapped operation sets is waited for by running that
        // operation, with the other events' descriptors watched meanwhile.
        std::shared_ptr<Object> driver;
        DWORD driven = 0;
        for (; driven < nCount && !driver; ++driven) driver = events[driven]->Driver();
        if (driver) {
            std::vector<int> others = fds;
            others.erase(others.begin() + (driven - 1));
            driver->Advance(others.data(), static_cast<int>(others.size()), deadline);
            continue;
        }
        // Another waiter may take an auto-reset signal first; then wait again.
        PollWaitAny(fds.data(), static_cast<int>(fds.size()), MsLeft(deadline));
    }
}

BOOL CloseHandle(HANDLE hObject) {
    if (DWORD err = INJECTED("CloseHandle")) return Fail(err);
    auto object = Remove(hObject);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    if (!object->OnClose()) {
        Reinsert(hObject, std::move(object));
        return FALSE;
    }
    return TRUE;
}

DWORD GetTickCount() { return static_cast<DWORD>(NowMs()); }

void Sleep(DWORD dwMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds)); }
