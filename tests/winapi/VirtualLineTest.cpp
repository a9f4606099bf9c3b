// The virtual line: modem lines and line events as the port reports them, injected
// failures, a write held in transit, the change wait and event objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "winapi/Errors.h"
#include "winapi/Windows.h"
#include "winapi/testing/VirtualLine.h"

namespace {

using winapi::VirtualLine;

class VirtualPort : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("COM2", line.device().c_str(), 1);
        h = CreateFileA("COM2", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 1000};
        ASSERT_TRUE(SetCommTimeouts(h, &t));
    }
    void TearDown() override {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    DWORD Wait() {
        DWORD events = 0;
        EXPECT_TRUE(WaitCommEvent(h, &events, nullptr));
        return events;
    }

    VirtualLine line{"vl"};
    HANDLE h = INVALID_HANDLE_VALUE;
};

TEST_F(VirtualPort, FarEndActionsGiveTheirEventsModemBitsAndErrors) {
    constexpr DWORD kAll = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;
    struct Case {
        const char* what;
        std::function<void(VirtualLine&)> act;
        DWORD events, modem, errors;
    } cases[] = {
        {"CTS off", [](VirtualLine& l) { l.setCts(false); }, EV_CTS, MS_DSR_ON, 0},
        {"CTS on", [](VirtualLine& l) { l.setCts(true); }, EV_CTS, MS_CTS_ON | MS_DSR_ON, 0},
        {"DSR off", [](VirtualLine& l) { l.setDsr(false); }, EV_DSR, MS_CTS_ON, 0},
        {"DSR on", [](VirtualLine& l) { l.setDsr(true); }, EV_DSR, MS_CTS_ON | MS_DSR_ON, 0},
        {"carrier on", [](VirtualLine& l) { l.setRlsd(true); }, EV_RLSD, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON,
         0},
        // The ring is reported on its trailing edge only: the rising edge is swallowed and
        // the break that follows is the next event.
        {"ring on",
         [](VirtualLine& l) {
             l.setRing(true);
             l.raiseBreak();
         },
         EV_BREAK, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON | MS_RING_ON, CE_BREAK},
        {"ring off", [](VirtualLine& l) { l.setRing(false); }, EV_RING, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON,
         0},
        {"framing error", [](VirtualLine& l) { l.raiseLineError(CE_FRAME); }, EV_ERR,
         MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON, CE_FRAME},
        {"parity error", [](VirtualLine& l) { l.raiseLineError(CE_RXPARITY); }, EV_ERR,
         MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON, CE_RXPARITY},
    };
    ASSERT_TRUE(SetCommMask(h, kAll));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act(line);
        EXPECT_EQ(Wait(), c.events);
        DWORD modem = 0;
        ASSERT_TRUE(GetCommModemStatus(h, &modem));
        EXPECT_EQ(modem, c.modem);
        DWORD errors = 0xFFFF;
        COMSTAT stat;
        ASSERT_TRUE(ClearCommError(h, &errors, &stat));
        EXPECT_EQ(errors, c.errors);
    }
}

TEST_F(VirtualPort, EventsOutsideTheMaskAreNotKept) {
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR | EV_BREAK));
    line.setCts(false); // not watched
    line.raiseBreak();
    EXPECT_EQ(Wait(), EV_BREAK);
}

TEST_F(VirtualPort, ReceivedCharactersAreReportedOnce) {
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR | EV_BREAK));
    line.send("abc");
    EXPECT_EQ(Wait(), EV_RXCHAR);
    // The bytes still wait, but they were reported: the next wait sees only the break.
    line.raiseBreak();
    EXPECT_EQ(Wait(), EV_BREAK);
    line.send("d");
    EXPECT_EQ(Wait(), EV_RXCHAR);
    char buf[8] = {};
    DWORD got = 0;
    OVERLAPPED ov{};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, &ov));
    EXPECT_EQ(std::string(buf, got), "abcd");
}

TEST_F(VirtualPort, ReadsWaitAsTheirTimeOutsSay) {
    // A constant of 24 days: a read that waits when it should not never ends the test.
    constexpr DWORD kLong = 0x7FFFFFFF;
    struct Case {
        COMMTIMEOUTS timeouts;
        std::string present, later; // `later` comes once the read has begun
        std::string read;
    } cases[] = {
        {{MAXDWORD, 0, 0, 0, 0}, "", "", ""},
        {{MAXDWORD, 0, 0, 0, 0}, "ab", "", "ab"},
        {{MAXDWORD, 0, kLong, 0, 0}, "ab", "", "ab"},             // what is there, at once
        {{MAXDWORD, 0, kLong, 0, 0}, "", "12345678", "12345678"}, // nothing: the whole count
        {{MAXDWORD, MAXDWORD, kLong, 0, 0}, "abc", "", "abc"},
        {{MAXDWORD, MAXDWORD, kLong, 0, 0}, "", "x", "x"}, // the first byte to come
        {{0, 0, kLong, 0, 0}, "ab", "cdefgh", "abcdefgh"}, // the whole count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present + "|" + c.later);
        COMMTIMEOUTS t = c.timeouts;
        ASSERT_TRUE(SetCommTimeouts(h, &t));
        line.send(c.present);
        std::thread far;
        if (!c.later.empty()) {
            far = std::thread([&, reads = line.calls("ReadFile")] {
                line.waitCalls("ReadFile", reads + 1);
                line.send(c.later);
            });
        }
        char buffer[8];
        DWORD got = 0;
        OVERLAPPED ov{};
        ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, &ov));
        if (far.joinable()) far.join();
        EXPECT_EQ(std::string(buffer, got), c.read);
        ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
    }
}

TEST_F(VirtualPort, TheInputQueueHoldsWhatSetupCommAsked) {
    ASSERT_TRUE(SetupComm(h, 4, 16));
    EXPECT_EQ(line.inQueueSize(), 4u);
    EXPECT_EQ(line.outQueueSize(), 16u);
    line.send("123456");
    DWORD errors = 0;
    COMSTAT stat;
    ASSERT_TRUE(ClearCommError(h, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 4u);
    EXPECT_EQ(errors, CE_RXOVER);
    ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
    ASSERT_TRUE(ClearCommError(h, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
}

TEST_F(VirtualPort, AChosenCallFailsOnceWithTheChosenError) {
    DCB dcb;
    COMSTAT stat;
    DWORD value = 0;
    struct Case {
        const char* call;
        DWORD error;
        std::function<BOOL()> run;
    } cases[] = {
        {"SetCommState", ERROR_INVALID_PARAMETER, [&] { return SetCommState(h, &dcb); }},
        {"GetCommState", ERROR_GEN_FAILURE, [&] { return GetCommState(h, &dcb); }},
        {"SetCommMask", ERROR_ACCESS_DENIED, [&] { return SetCommMask(h, EV_BREAK); }},
        {"ClearCommError", ERROR_INVALID_HANDLE, [&] { return ClearCommError(h, &value, &stat); }},
        {"GetCommModemStatus", ERROR_GEN_FAILURE, [&] { return GetCommModemStatus(h, &value); }},
        {"PurgeComm", ERROR_OPERATION_ABORTED, [&] { return PurgeComm(h, PURGE_RXCLEAR); }},
        {"WaitCommEvent", ERROR_GEN_FAILURE,
         [&] {
             line.raiseBreak();
             return WaitCommEvent(h, &value, nullptr);
         }},
    };
    ASSERT_TRUE(GetCommState(h, &dcb));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        line.failNext(c.call, c.error);
        EXPECT_FALSE(c.run());
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Each plan was used up: the same calls go through now.
    ASSERT_TRUE(SetCommMask(h, EV_BREAK));
    for (const Case& c : cases) EXPECT_TRUE(c.run()) << c.call;
}

TEST_F(VirtualPort, SkippedCallsGoThroughBeforeThePlannedFailure) {
    line.failNext("CreateEventA", ERROR_NOT_ENOUGH_MEMORY, 1);
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(VirtualPort, AHeldWriteIsPendingUntilReleased) {
    line.holdOutput(true);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    DWORD n = 99;
    EXPECT_FALSE(WriteFile(h, "hello", 5, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    COMSTAT stat;
    ASSERT_TRUE(ClearCommError(h, nullptr, &stat));
    EXPECT_EQ(stat.cbOutQue, 5u);
    EXPECT_TRUE(line.take().empty());

    std::thread far([&] {
        line.waitPending();
        line.release();
    });
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
    far.join();
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(line.take(), (std::vector<BYTE>{'h', 'e', 'l', 'l', 'o'}));

    // A purge aborts the write in transit.
    EXPECT_FALSE(WriteFile(h, "xy", 2, &n, &ov));
    ASSERT_TRUE(PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_TRUE(line.take().empty());
    EXPECT_EQ(line.writes(), (std::vector<DWORD>{5}));
    CloseHandle(ov.hEvent);
}

TEST_F(VirtualPort, ClosingTheHandleEndsAWaitForAHeldWrite) {
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0}; // no write time-out: only the close ends it
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    line.holdOutput(true);
    OVERLAPPED ov{};
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, "abc", 3, &n, &ov));
    BOOL ok = TRUE;
    DWORD error = 0;
    std::thread waiter([&] {
        ok = GetOverlappedResult(h, &ov, &n, TRUE);
        error = GetLastError();
    });
    ASSERT_TRUE(line.waitCalls("GetOverlappedResult", 1));
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    waiter.join();
    // Either it was already waiting and the close aborted it, or it came too late for the
    // handle: it fails either way, and nothing went on the line.
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE) << error;
    EXPECT_TRUE(line.take().empty());
}

TEST_F(VirtualPort, ChangeWaitEndsOnAChangeOrTheAbortEvent) {
    HANDLE abort = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD seen = GetCommChangeCount(h);
    EXPECT_EQ(WaitCommChange(h, seen, abort, 0), WAIT_TIMEOUT);
    std::thread far([&] { line.setCts(false); });
    EXPECT_EQ(WaitCommChange(h, seen, abort, INFINITE), WAIT_OBJECT_0);
    far.join();
    seen = GetCommChangeCount(h);
    std::thread stopper([&] { SetEvent(abort); });
    EXPECT_EQ(WaitCommChange(h, seen, abort, INFINITE), WAIT_OBJECT_0 + 1);
    stopper.join();
    seen = GetCommChangeCount(h);
    line.setOutQueue(10);
    EXPECT_EQ(WaitCommChange(h, seen, nullptr, INFINITE), WAIT_OBJECT_0);
    CloseHandle(abort);
}

TEST_F(VirtualPort, OpenIsExclusive) {
    EXPECT_TRUE(line.isOpen());
    EXPECT_EQ(CreateFileA("COM2", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(line.isOpen());
}

TEST(Events, ManualAndAutoReset) {
    struct Case {
        BOOL manual;
        DWORD secondWait;
    } cases[] = {{TRUE, WAIT_OBJECT_0}, {FALSE, WAIT_TIMEOUT}};
    for (const Case& c : cases) {
        HANDLE e = CreateEventA(nullptr, c.manual, FALSE, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        std::thread setter([&] { SetEvent(e); });
        EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
        setter.join();
        EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait);
        ResetEvent(e);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        // Set twice, reset once: not signalled; reset twice, set once: signalled.
        SetEvent(e);
        SetEvent(e);
        ResetEvent(e);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        ResetEvent(e);
        SetEvent(e);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        CloseHandle(e);
    }
}

} // namespace
