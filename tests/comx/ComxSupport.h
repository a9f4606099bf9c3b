// What the component tests share: a TComx on a virtual line named COM1, handlers that
// log what they are called with, and the exception display captured.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comx/Comx.h"
#include "winapi/Errors.h"
#include "winapi/testing/VirtualLine.h"

// Handlers that log "R<size>", "T" and "E<hex bits>" in the order they run.
class Sink : public TObject {
public:
    void Receive(TObject* sender, DWORD size);
    void Transmit(TObject* sender);
    void Event(TObject* sender, DWORD bits);

    std::vector<std::string> Log();
    void Clear();
    // Waits until the log has `count` entries (safety bound 10 s).
    bool WaitLog(std::size_t count);
    void Add(std::string entry);

    // Runs inside OnCommReceive after logging, when set.
    std::function<void(TComx&, DWORD)> onReceive;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> log_;
};

class ComxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void Bind(bool receive = true, bool transmit = true, bool event = true);
    // Opens the port and waits until its event thread waits for the first time.
    void OpenPort();
    // Waits until the event thread has finished `passes` more passes since OpenPort or the
    // last call (each pass ends by entering the next wait).
    void WaitPasses(unsigned passes = 1);
    std::vector<std::string> Errors();
    bool WaitErrors(std::size_t count);
    void ClearErrors();
    // Runs the calls queued to the window's thread (this one) until `done` holds (safety
    // bound 10 s); returns whether it does.
    static bool RunQueuedUntil(const std::function<bool()>& done);

    winapi::VirtualLine line{"comx"};
    TComx comx{nullptr};
    Sink sink;
    unsigned waits_ = 0;

private:
    std::mutex errorLock_;
    std::condition_variable errorAdded_;
    std::vector<std::string> errors_;
};
