// Worker threads, the queue of calls to the window's thread, and the exception report.
#include "vcl/Classes.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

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
// window's thread is woken by one posted Qt event per call still to run: each event runs
// exactly the call at the head of the list, and before running it posts the event for the
// next, so that a call which enters a modal loop lets the calls behind it run inside that
// loop, in order. RemoveQueuedEvents takes calls out of the list; an event that then finds
// the list empty does nothing.

struct QueuedCall {
    TObject* target;
    std::function<void()> call;
};

const QEvent::Type kRunQueued = static_cast<QEvent::Type>(QEvent::registerEventType());

// Qt hands it only our run events: it is private to this file and registered-type events
// reach customEvent. The event object is never looked at here: it was made on the queueing
// thread and is passed on by Qt's own locking, which the thread sanitizer cannot see.
class QueueDispatcher : public QObject {
protected:
    void customEvent(QEvent*) override;
};

std::mutex queueLock;
std::deque<QueuedCall> queued;
bool wakePosted = false;               // a run event is on its way
QueueDispatcher* dispatcher = nullptr; // lives on the window's thread; never destroyed

// With queueLock held. Posts a run event when calls wait and none is on its way.
void PostWakeLocked() {
    if (wakePosted || queued.empty()) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return; // WakeQueuedCalls posts once the application exists
    if (dispatcher == nullptr) {
        // Made on whatever thread queues first, then handed to the window's thread, which
        // is where its events must be delivered.
        dispatcher = new QueueDispatcher;
        if (dispatcher->thread() != app->thread()) dispatcher->moveToThread(app->thread());
    }
    wakePosted = true;
    QCoreApplication::postEvent(dispatcher, new QEvent(kRunQueued));
}

void RunOneQueued() {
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
        vcl::ReportException(nullptr, std::current_exception());
    }
}

void QueueDispatcher::customEvent(QEvent*) { RunOneQueued(); }

// --- priorities ----------------------------------------------------------------------

// Linux schedules normal threads by their nice value, per thread (the kernel's thread id
// names the thread to setpriority). Windows' steps map onto nice values; tpIdle also
// takes the idle scheduling class, which is what "run only when nothing else wants to"
// means on Linux.
int NiceOf(TThreadPriority p) {
    switch (p) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
    }
    return 0;
}

long CurrentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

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
        nativeId_ = CurrentThreadId();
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

void TThread::ApplyPriority() {
    // Lowering is always allowed; raising (or coming back up after lowering) needs
    // CAP_SYS_NICE or an RLIMIT_NICE allowance. Without them the calls fail with EPERM or
    // EACCES and the thread keeps the priority it has.
    sched_param param{};
    const auto tid = static_cast<pid_t>(nativeId_);
    const int policy = ::sched_getscheduler(tid);
    if (priority_ == tpIdle && policy != SCHED_IDLE) ::sched_setscheduler(tid, SCHED_IDLE, &param);
    if (priority_ != tpIdle && policy == SCHED_IDLE) ::sched_setscheduler(tid, SCHED_OTHER, &param);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(nativeId_), NiceOf(priority_));
}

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

bool TThread::IsMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}
