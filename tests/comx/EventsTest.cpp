// The event thread: dispatch order and filtering, a throwing handler, and a failed wait.
#include "ComxSupport.h"

namespace {

using Log = std::vector<std::string>;

TEST_F(ComxTest, EventsAreDispatchedReceiveThenTransmitThenTheRest) {
    struct Case {
        const char* what;
        TCommEvents events;
        bool bytesWaiting;
        DWORD raised;
        Log expected;
    } cases[] = {
        {"receive and transmit", {}, true, EV_RXCHAR | EV_TXEMPTY, {"R3", "T"}},
        {"evRxChar watched", {evRxChar}, true, EV_RXCHAR, {"R3"}},
        {"break with characters", {evBreak}, true, EV_BREAK | EV_RXCHAR, {"R3", "E40"}},
        {"characters already read", {}, false, EV_RXCHAR, {}},
        {"transmit is not an event", {evCts, evBreak}, false, EV_CTS | EV_BREAK | EV_TXEMPTY, {"T", "E48"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bind();
        comx.Events = c.events;
        OpenPort();
        if (c.bytesWaiting) {
            line.send("abc");
            WaitPasses(); // reported once; the bytes stay, since the handler does not read
        }
        sink.Clear();
        line.raiseEvents(c.raised);
        WaitPasses();
        EXPECT_EQ(sink.Log(), c.expected);
        comx.Close();
    }
}

TEST_F(ComxTest, AThrowingHandlerIsReportedAndSkipsTheRestOfItsPass) {
    Bind();
    int calls = 0;
    sink.onReceive = [&](TComx&, DWORD) {
        if (++calls == 2) throw Exception("受信ハンドラの失敗");
    };
    OpenPort();
    line.send("a");
    WaitPasses();
    sink.Clear();
    line.raiseEvents(EV_RXCHAR | EV_TXEMPTY); // the byte still waits
    WaitPasses();
    EXPECT_EQ(sink.Log(), (Log{"R1"}));
    ASSERT_TRUE(WaitErrors(1));
    EXPECT_EQ(Errors(), (std::vector<std::string>{"受信ハンドラの失敗"}));
    // The thread goes on: the next pass is handled in full.
    sink.Clear();
    line.raiseEvents(EV_RXCHAR | EV_TXEMPTY);
    WaitPasses();
    EXPECT_EQ(sink.Log(), (Log{"R1", "T"}));
}

TEST_F(ComxTest, AFailedWaitEndsTheEventThreadAndIsShown) {
    Bind();
    OpenPort();
    line.failNext("WaitCommEvent", ERROR_GEN_FAILURE);
    // The thread already waits; the wait after the next pass is the one that fails.
    line.send("a");
    ASSERT_TRUE(WaitErrors(1));
    EXPECT_EQ(Errors()[0], winapi::ErrorText(ERROR_GEN_FAILURE));
    EXPECT_TRUE(comx.IsOpen());
    sink.Clear();
    line.send("b");
    comx.Close(); // returns although the thread is gone
    EXPECT_FALSE(comx.IsOpen());
    EXPECT_FALSE(line.isOpen());
    Log log = sink.Log();
    EXPECT_TRUE(log.empty()) << log.size();
}

} // namespace
