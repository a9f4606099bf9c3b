#include "Injection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace winapi::detail {
namespace {

struct Planned {
    std::string call;
    DWORD error;
    unsigned skip; // calls of that name to let through first
};

std::mutex gLock;
std::condition_variable gCalled;
std::vector<Planned> gPlanned;
std::map<std::string, unsigned, std::less<>> gCounts;
// Checked without the lock so that the common case (no test, no plan) costs one load.
std::atomic<bool> gActive{false};

} // namespace

DWORD TakeInjected(const char* call) {
    if (!gActive.load(std::memory_order_acquire)) return 0;
    std::lock_guard lock(gLock);
    std::string_view name(call);
    auto count = gCounts.find(name);
    if (count == gCounts.end()) count = gCounts.emplace(std::string(name), 0).first;
    ++count->second;
    gCalled.notify_all();
    for (auto it = gPlanned.begin(); it != gPlanned.end(); ++it) {
        if (it->call != name) continue;
        if (it->skip > 0) {
            --it->skip;
            return 0;
        }
        DWORD error = it->error;
        gPlanned.erase(it);
        return error;
    }
    return 0;
}

void InjectFailure(const std::string& call, DWORD error, unsigned skip) {
    std::lock_guard lock(gLock);
    gPlanned.push_back({call, error, skip});
    gActive.store(true, std::memory_order_release);
}

void ClearInjections() {
    std::lock_guard lock(gLock);
    gPlanned.clear();
    gCounts.clear();
    gActive.store(true, std::memory_order_release);
}

unsigned CallCount(const std::string& call) {
    std::lock_guard lock(gLock);
    auto it = gCounts.find(call);
    return it == gCounts.end() ? 0 : it->second;
}

} // namespace winapi::detail

namespace winapi::detail {

bool WaitCallCount(const std::string& call, unsigned count) {
    std::unique_lock lock(gLock);
    return gCalled.wait_for(lock, std::chrono::seconds(10), [&] {
        auto it = gCounts.find(call);
        return it != gCounts.end() && it->second >= count;
    });
}

} // namespace winapi::detail
