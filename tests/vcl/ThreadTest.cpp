// Worker threads, the queue of calls to the window's thread, and exceptions reported from
// workers. Suites are named Threads* so that the thread-sanitizer run picks them.
#include <atomic>
#include <cerrno>
#include <future>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/Pump.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/Headless.h"

using h8test::PumpUntil;

namespace {

// Captures what the application object reports, on the thread it reports on.
struct Catcher {
    struct Report {
        TObject* sender;
        std::string message;
        bool onMainThread;
    };
    std::vector<Report> reports;
    void Caught(TObject* Sender, const Exception& E) {
        reports.push_back({Sender, E.Message(), TThread::IsMainThread()});
    }
};

struct CatchExceptions {
    Catcher catcher;
    CatchExceptions() { Application->OnException = Bind(&catcher, &Catcher::Caught); }
    ~CatchExceptions() { Application->OnException = {}; }
};

// A thread that runs a function; tells when its object is destroyed.
class FnThread : public TThread {
public:
    FnThread(std::function<void(FnThread&)> body, bool freeOnTerminate,
             std::promise<void>* destroyed = nullptr, TThreadPriority priority = tpNormal)
        : body_(std::move(body)), destroyed_(destroyed) {
        FreeOnTerminate = freeOnTerminate;
        SetPriority(priority);
        Start();
    }
    ~FnThread() override {
        WaitFor();
        if (destroyed_ != nullptr) destroyed_->set_value();
    }
    using TThread::Terminated;

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(FnThread&)> body_;
    std::promise<void>* destroyed_;
};

TEST(ThreadsLifecycle, FreeOnTerminateDeletesItselfOnItsOwnThread) {
    std::promise<void> destroyed;
    std::promise<std::thread::id> ranOn;
    auto ran = ranOn.get_future();
    new FnThread([&](FnThread&) { ranOn.set_value(std::this_thread::get_id()); }, true, &destroyed);
    destroyed.get_future().wait(); // blocks until the object deleted itself
    EXPECT_NE(ran.get(), std::this_thread::get_id());
}

TEST(ThreadsLifecycle, TerminateIsSeenWithWhatWasWrittenBeforeIt) {
    std::binary_semaphore started(0), go(0);
    int payload = 0; // plain memory: Terminate must publish it
    bool sawTerminated = false, terminatedAtStart = true;
    int sawPayload = -1;
    FnThread t(
        [&](FnThread& self) {
            terminatedAtStart = self.Terminated();
            started.release();
            go.acquire();
            sawTerminated = self.Terminated();
            if (sawTerminated) sawPayload = payload;
        },
        false);
    started.acquire();
    payload = 42;
    t.Terminate();
    go.release();
    t.WaitFor();
    EXPECT_FALSE(terminatedAtStart);
    EXPECT_TRUE(sawTerminated);
    EXPECT_EQ(sawPayload, 42);
}

TEST(ThreadsLifecycle, LoweredPriorityReachesTheThread) {
    struct Case {
        TThreadPriority priority;
        int nice;
        int policy;
    };
    const Case cases[] = {{tpLower, 5, SCHED_OTHER}, {tpLowest, 10, SCHED_OTHER}, {tpIdle, 19, SCHED_IDLE}};
    for (const auto& c : cases) {
        int nice = 0, policy = -1;
        FnThread t(
            [&](FnThread&) {
                const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
                errno = 0;
                nice = getpriority(PRIO_PROCESS, tid);
                policy = sched_getscheduler(static_cast<pid_t>(tid));
            },
            false, nullptr, c.priority);
        t.WaitFor();
        EXPECT_EQ(nice, c.nice) << c.priority;
        EXPECT_EQ(policy, c.policy) << c.priority;
        EXPECT_EQ(t.Priority(), c.priority);
    }
}

TEST(ThreadsLifecycle, ExceptionLeavingExecuteIsShownOnTheMainThread) {
    CatchExceptions capture;
    FnThread* thread = nullptr;
    thread = new FnThread([](FnThread&) { throw Exception("受信エラー"); }, false);
    thread->WaitFor();
    EXPECT_TRUE(capture.catcher.reports.empty()) << "reported on the worker instead of queued";
    PumpUntil([&] { return !capture.catcher.reports.empty(); }, "the reported exception");
    ASSERT_EQ(capture.catcher.reports.size(), 1u);
    EXPECT_EQ(capture.catcher.reports[0].message, "受信エラー");
    EXPECT_EQ(capture.catcher.reports[0].sender, thread);
    EXPECT_TRUE(capture.catcher.reports[0].onMainThread);
    delete thread;
}

TEST(ThreadsException, HandleExceptionFromAWorkerDoesNotWait) {
    CatchExceptions capture;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        try {
            throw std::runtime_error("ポートが開けません");
        } catch (...) {
            Application->HandleException(nullptr);
        }
        returned = true;
    });
    worker.join(); // would never return if HandleException waited for the main thread
    EXPECT_TRUE(returned);
    EXPECT_TRUE(capture.catcher.reports.empty());
    ASSERT_TRUE(PumpUntil([&] { return !capture.catcher.reports.empty(); }, "the reported exception"));
    EXPECT_EQ(capture.catcher.reports[0].message, "ポートが開けません");
    EXPECT_TRUE(capture.catcher.reports[0].onMainThread);
}

TEST(ThreadsException, WorkerReportBecomesTheExceptionBox) {
    std::vector<std::pair<std::string, std::string>> boxes;
    auto previous = vcl::headless::SetModalHook([&](vcl::headless::ModalBox& box) {
        if (box.Kind() == vcl::headless::ModalKind::Exception) boxes.emplace_back(box.Caption(), box.Text());
        box.Dismiss();
    });
    std::thread worker([] {
        try {
            throw Exception("送信データ長が長すぎます.");
        } catch (...) {
            Application->HandleException(nullptr);
        }
    });
    worker.join();
    const bool shown = PumpUntil([&] { return !boxes.empty(); }, "the message box");
    vcl::headless::SetModalHook(std::move(previous));
    ASSERT_TRUE(shown);
    EXPECT_EQ(boxes[0].first, Application->Title);
    EXPECT_EQ(boxes[0].second, "送信データ長が長すぎます.");
}

TEST(ThreadsQueue, CallsFromManyThreadsRunInOrderOnTheMainThread) {
    constexpr int kThreads = 8, kCalls = 400;
    std::vector<std::vector<int>> seen(kThreads);
    int offMain = 0;
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i)
                TThread::Queue([&, t, i] {
                    if (!TThread::IsMainThread()) ++offMain;
                    seen[t].push_back(i);
                    ++done;
                });
        });
    }
    for (auto& w : workers) w.join();
    PumpUntil([&] { return done == kThreads * kCalls; }, "every queued call");
    EXPECT_EQ(offMain, 0);
    std::vector<int> expected(kCalls);
    for (int i = 0; i < kCalls; ++i) expected[i] = i;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected) << "thread " << t;
}

TEST(ThreadsQueue, FirstInFirstOutAcrossThreadsAndNeverInsideQueue) {
    std::vector<std::string> order;
    bool insideQueue = true;
    TThread::Queue([&] { order.push_back(insideQueue ? "ran inside Queue" : "main"); });
    insideQueue = false;
    std::thread([&] { TThread::Queue([&] { order.push_back("worker"); }); }).join();
    TThread::Queue([&] { order.push_back("main again"); });
    PumpUntil([&] { return order.size() == 3; }, "the three queued calls");
    EXPECT_EQ(order, (std::vector<std::string>{"main", "worker", "main again"}));
}

TEST(ThreadsQueue, CallsQueuedWhileAModalBoxIsUpRunInsideIt) {
    bool ranWhileBoxUp = false;
    std::thread worker;
    auto previous = vcl::headless::SetModalHook([&](vcl::headless::ModalBox&) {
        // The box is up: a worker queues a call; the box's own loop must run it.
        worker = std::thread([&] {
            TThread::Queue([&] {
                vcl::headless::ModalBox* box = vcl::headless::CurrentModal();
                ranWhileBoxUp = box != nullptr;
                if (box != nullptr) box->Dismiss();
            });
        });
    });
    ShowMessage("ファイルをオープンしてください。");
    vcl::headless::SetModalHook(std::move(previous));
    worker.join();
    EXPECT_TRUE(ranWhileBoxUp);
}

TEST(ThreadsQueue, DestroyedTargetDropsItsCallsAndExceptionsAreReported) {
    CatchExceptions capture;
    auto* target = new TComponent(nullptr);
    bool dropped = true, after = false;
    std::thread([&] {
        TThread::Queue(target, [&] { dropped = false; });
        TThread::Queue([] { throw Exception("queued"); });
        TThread::Queue([&] { after = true; });
    }).join();
    delete target;
    PumpUntil([&] { return after; }, "the call queued after the throwing one");
    EXPECT_TRUE(dropped);
    ASSERT_EQ(capture.catcher.reports.size(), 1u);
    EXPECT_EQ(capture.catcher.reports[0].message, "queued");
}

TEST(ThreadsQueue, ProcessMessagesRunsQueuedCallsOnlyOnTheMainThread) {
    bool ran = false;
    TThread::Queue([&] { ran = true; });
    std::thread([] { Application->ProcessMessages(); }).join(); // does nothing there
    EXPECT_FALSE(ran);
    Application->ProcessMessages();
    EXPECT_TRUE(ran);
    bool main = false, worker = true;
    main = TThread::IsMainThread();
    std::thread([&] { worker = TThread::IsMainThread(); }).join();
    EXPECT_TRUE(main);
    EXPECT_FALSE(worker);
}

} // namespace
