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

struct State {
    std::mutex lock;
    std::condition_variable called;
    std::vector<Planned> planned;
    std::map<std::string, unsigned, std::less<>> counts;
};
// Never destroyed: a worker thread that frees itself late (an event thread whose handler
// closed its own port) may still call into the layer while the process exits.
State& Shared() {
    static State* const state = new State;
    return *state;
}
// Checked without the lock so that the common case (no test, no plan) costs one load.
std::atomic<bool> gActive{false};

} // namespace

DWORD TakeInjected(const char* call) {
    if (!gActive.load(std::memory_order_acquire)) return 0;
    std::lock_guard lock(Shared().lock);
    std::string_view name(call);
    auto count = Shared().counts.find(name);
    if (count == Shared().counts.end()) count = Shared().counts.emplace(std::string(name), 0).first;
    ++count->second;
    Shared().called.notify_all();
    for (auto it = Shared().planned.begin(); it != Shared().planned.end(); ++it) {
        if (it->call != name) continue;
        if (it->skip > 0) {
            --it->skip;
            return 0;
        }
        DWORD error = it->error;
        Shared().planned.erase(it);
        return error;
    }
    return 0;
}

void InjectFailure(const std::string& call, DWORD error, unsigned skip) {
    std::lock_guard lock(Shared().lock);
    Shared().planned.push_back({call, error, skip});
    gActive.store(true, std::memory_order_release);
}

void ClearInjections() {
    std::lock_guard lock(Shared().lock);
    Shared().planned.clear();
    Shared().counts.clear();
    gActive.store(true, std::memory_order_release);
}

unsigned CallCount(const std::string& call) {
    std::lock_guard lock(Shared().lock);
    auto it = Shared().counts.find(call);
    return it == Shared().counts.end() ? 0 : it->second;
}

} // namespace winapi::detail

namespace winapi::detail {

bool WaitCallCount(const std::string& call, unsigned count) {
    std::unique_lock lock(Shared().lock);
    return Shared().called.wait_for(lock, std::chrono::seconds(10), [&] {
        auto it = Shared().counts.find(call);
        return it != Shared().counts.end() && it->second >= count;
    });
}

} // namespace winapi::detail
