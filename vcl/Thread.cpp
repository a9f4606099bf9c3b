// Worker threads, the queue of calls to the window's thread, and the exception report.
#include "vcl/Classes.h"

#include <cstdio>
#include <deque>

#include "vcl/Platform.h"

namespace {

// --- exception report ---------------------------------------------------------------

std::mutex& ReporterLock() {
    static std::mutex lock;
    return lock;
}

vcl::ExceptionReporter& Reporter() {
    static vcl::ExceptionReporter reporter;
    return reporter;
}

// --- the queue of calls to the window's thread -----------------------------------------
//
// The calls wait in our own list, under our own lock, in the order they were queued. The
// window's thread is woken once per call still to run (the platform's wake-up: a posted
// event or message): each wake-up runs exactly the call at the head of the list, and before
// running it posts the wake-up for the next, so that a call which enters a modal loop lets
// the calls behind it run inside that loop, in order. RemoveQueuedEvents takes calls out of
// the list; a wake-up that then finds the list empty does nothing.

struct QueuedCall {
    TObject* target;
    std::function<void()> call;
};

std::mutex queueLock;
std::deque<QueuedCall> queued;
bool wakePosted = false; // a wake-up is on its way

// With queueLock held. Posts a wake-up when calls wait and none is on its way.
void PostWakeLocked() {
    if (wakePosted || queued.empty()) return;
    wakePosted = vcl::detail::PostQueueWake();
}

} // namespace

// --- vcl:: hooks ----------------------------------------------------------------------

namespace vcl {

void SetExceptionReporter(ExceptionReporter reporter) {
    std::lock_guard<std::mutex> guard(ReporterLock());
    Reporter() = std::move(reporter);
}

void ReportException(TObject* sender, std::exception_ptr error) {
    ExceptionReporter reporter;
    {
        std::lock_guard<std::mutex> guard(ReporterLock());
        reporter = Reporter();
    }
    if (reporter) {
        reporter(sender, std::move(error));
    } else {
        std::fprintf(stderr, "%s\n", ExceptionText(error).c_str());
    }
}

AnsiString ExceptionText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {}
    return "Exception of unknown type";
}

void detail::RunOneQueued() {
    QueuedCall next;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        wakePosted = false;
        if (queued.empty()) return;
        next = std::move(queued.front());
        queued.pop_front();
        PostWakeLocked();
    }
    try {
        next.call();
    } catch (...) {
        ReportException(nullptr, std::current_exception());
    }
}

void WakeQueuedCalls() {
    std::lock_guard<std::mutex> guard(queueLock);
    PostWakeLocked();
}

} // namespace vcl

// --- TThread -------------------------------------------------------------------------

TThread::TThread() = default;

TThread::~TThread() {
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach(); // FreeOnTerminate: the thread deletes itself and runs on to its end
    } else {
        Terminate();
        thread_.join();
    }
}

void TThread::Start() {
    std::lock_guard<std::mutex> guard(startLock_);
    if (thread_.joinable()) return; // started already
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
    // Start still holds the lock until thread_ is stored; without this wait a short
    // FreeOnTerminate thread could delete the object before that store.
    { std::lock_guard<std::mutex> guard(startLock_); }
    {
        std::lock_guard<std::mutex> guard(priorityLock_);
        nativeId_ = vcl::detail::CurrentNativeThreadId();
        ApplyPriority();
    }
    try {
        Execute();
    } catch (...) {
        vcl::ReportException(this, std::current_exception());
    }
    {
        std::lock_guard<std::mutex> guard(priorityLock_);
        nativeId_ = 0;
    }
    if (FreeOnTerminate) delete this;
}

void TThread::Terminate() { terminated_.store(true); }

bool TThread::Terminated() const { return terminated_.load(); }

void TThread::SetPriority(TThreadPriority priority) {
    std::lock_guard<std::mutex> guard(priorityLock_);
    priority_ = priority;
    if (nativeId_ != 0) ApplyPriority();
}

TThreadPriority TThread::Priority() const {
    std::lock_guard<std::mutex> guard(priorityLock_);
    return priority_;
}

void TThread::ApplyPriority() { vcl::detail::ApplyThreadPriority(nativeId_, priority_); }

void TThread::WaitFor() {
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void TThread::Queue(std::function<void()> call) { Queue(nullptr, std::move(call)); }

void TThread::Queue(TObject* target, std::function<void()> call) {
    std::lock_guard<std::mutex> guard(queueLock);
    queued.push_back({target, std::move(call)});
    PostWakeLocked();
}

void TThread::RemoveQueuedEvents(TObject* target) {
    if (target == nullptr) return;
    std::deque<QueuedCall> dropped; // destroyed outside the lock: a capture's destructor may queue
    {
        std::lock_guard<std::mutex> guard(queueLock);
        for (auto it = queued.begin(); it != queued.end();) {
            if (it->target == target) {
                dropped.push_back(std::move(*it));
                it = queued.erase(it);
            } else {
                ++it;
            }
        }
    }
}

bool TThread::IsMainThread() { return vcl::detail::OnWindowThread(); }
