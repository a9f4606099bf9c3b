#include "ComxSupport.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr auto kSafety = std::chrono::seconds(10);
}

void Sink::Add(std::string entry) {
    {
        std::lock_guard lock(lock_);
        log_.push_back(std::move(entry));
    }
    changed_.notify_all();
}

void Sink::Receive(TObject* sender, DWORD size) {
    Add("R" + std::to_string(size));
    if (onReceive) onReceive(*static_cast<TComx*>(sender), size);
}

void Sink::Transmit(TObject*) { Add("T"); }

void Sink::Event(TObject*, DWORD bits) {
    char text[16];
    std::snprintf(text, sizeof text, "E%X", static_cast<unsigned>(bits));
    Add(text);
}

std::vector<std::string> Sink::Log() {
    std::lock_guard lock(lock_);
    return log_;
}

void Sink::Clear() {
    std::lock_guard lock(lock_);
    log_.clear();
}

bool Sink::WaitLog(std::size_t count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kSafety, [&] { return log_.size() >= count; });
}

bool ComxTest::RunQueuedUntil(const std::function<bool()>& done) {
    // The calls that workers queue to the window's thread need an application object on
    // this thread, as the window's thread has one.
    static int argc = 1;
    static char name[] = "comx_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    vcl::WakeQueuedCalls();
    const auto until = std::chrono::steady_clock::now() + kSafety;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    return true;
}

void ComxTest::SetUp() {
    setenv("COM1", line.device().c_str(), 1);
    comx.Port = 1;
    vcl::SetExceptionReporter([this](TObject*, std::exception_ptr error) {
        {
            std::lock_guard lock(errorLock_);
            errors_.push_back(vcl::ExceptionText(error));
        }
        errorAdded_.notify_all();
    });
}

void ComxTest::TearDown() {
    comx.Close();
    vcl::SetExceptionReporter(nullptr);
}

void ComxTest::Bind(bool receive, bool transmit, bool event) {
    comx.OnCommReceive = receive ? TCommReceiveEvent(&sink, &Sink::Receive) : TCommReceiveEvent();
    comx.OnCommTransmit = transmit ? TNotifyEvent(&sink, &Sink::Transmit) : TNotifyEvent();
    comx.OnCommEvent = event ? TCommReceiveEvent(&sink, &Sink::Event) : TCommReceiveEvent();
}

void ComxTest::OpenPort() {
    waits_ = line.calls("WaitCommEvent") + 1;
    comx.Open();
    ASSERT_TRUE(line.waitCalls("WaitCommEvent", waits_));
}

void ComxTest::WaitPasses(unsigned passes) {
    waits_ += passes;
    ASSERT_TRUE(line.waitCalls("WaitCommEvent", waits_));
}

std::vector<std::string> ComxTest::Errors() {
    std::lock_guard lock(errorLock_);
    return errors_;
}

bool ComxTest::WaitErrors(std::size_t count) {
    std::unique_lock lock(errorLock_);
    return errorAdded_.wait_for(lock, kSafety, [&] { return errors_.size() >= count; });
}

void ComxTest::ClearErrors() {
    std::lock_guard lock(errorLock_);
    errors_.clear();
}
