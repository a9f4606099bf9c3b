// The send thread and Write: limits and their text, the double buffer, the handshake
// wait of FlowBug, the room wait, and a send thread ended by a failed write.
#include <chrono>
#include <future>
#include <thread>

#include "ComxSupport.h"

namespace {

std::vector<BYTE> Bytes(std::size_t n, BYTE first) {
    std::vector<BYTE> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(first + i);
    return v;
}

const std::string kTooLong = "送信データ長が長すぎます.";

TEST_F(ComxTest, WriteLimits) {
    struct Case {
        bool open;
        DWORD size;
        bool raises;
        std::size_t sent;
    } cases[] = {
        {false, 4097, true, 0},  {true, 4097, true, 0}, {false, 1, false, 0},
        {false, 4096, false, 0}, {true, 0, false, 0},   {true, 4096, false, 4096},
    };
    const std::vector<BYTE> data = Bytes(4097, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.open) + " " + std::to_string(c.size));
        if (c.open) comx.Open();
        if (c.raises) {
            try {
                comx.Write(data.data(), c.size);
                ADD_FAILURE() << "no ECommError";
            } catch (const ECommError& e) {
                EXPECT_EQ(e.Message(), kTooLong);
            }
        } else {
            EXPECT_NO_THROW(comx.Write(data.data(), c.size));
        }
        if (c.open) {
            comx.Puts("");
            comx.Putch('!'); // marks the end: whatever the case sent comes before it
            std::vector<BYTE> expected(data.begin(), data.begin() + static_cast<long>(c.sent));
            expected.push_back('!');
            EXPECT_EQ(line.waitFor(expected.size()), expected);
            comx.Close();
        }
    }
}

TEST_F(ComxTest, WritesMadeWhileABlockIsInTransitLeaveAsOneBlockInCallOrder) {
    line.holdOutput(true);
    comx.Open();
    comx.Write(Bytes(5, 0).data(), 5);
    ASSERT_TRUE(line.waitPending());
    comx.Write(Bytes(10, 10).data(), 10);
    comx.Puts(std::string(20, 'a'));
    comx.Write(Bytes(30, 100).data(), 30);
    line.release();
    ASSERT_TRUE(line.waitPending());
    line.release();
    std::vector<BYTE> expected = Bytes(5, 0);
    for (auto part : {Bytes(10, 10), std::vector<BYTE>(20, 'a'), Bytes(30, 100)})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(line.waitFor(65), expected);
    EXPECT_EQ(line.writes(), (std::vector<DWORD>{5, 60}));
}

// With nothing queued and nothing in transit a Write puts its bytes on the line itself,
// before it returns; one made while a block is in transit (here its own, still pending)
// waits behind it for the send thread. (A failed direct write: AFailedCallEndsTheSendThread.)
TEST_F(ComxTest, AWriteWithNothingInTransitIsOnTheLineWhenItReturns) {
    comx.Open();
    for (BYTE i = 0; i < 20; ++i) {
        comx.Write(Bytes(3, i).data(), 3);
        ASSERT_EQ(line.take(), Bytes(3, i)) << "write " << int(i);
    }
    line.holdOutput(true);
    comx.Write("a", 1);
    ASSERT_TRUE(line.waitPending());
    comx.Write("bc", 2);
    EXPECT_EQ(comx.OutPending(), 3u);
    line.release();
    ASSERT_TRUE(line.waitPending()); // "bc", the send thread's block
    line.release();
    EXPECT_EQ(line.waitFor(3), (std::vector<BYTE>{'a', 'b', 'c'}));
    std::vector<DWORD> writes(20, 3u);
    writes.insert(writes.end(), {1u, 2u});
    EXPECT_EQ(line.writes(), writes);
}

// What a caller about to Close waits for: bytes in the fill buffer, in the send block being
// written and in the driver's queue all count; a closed port has nothing pending.
TEST_F(ComxTest, OutPendingCountsEveryByteThatHasNotLeft) {
    EXPECT_EQ(comx.OutPending(), 0u);
    line.holdOutput(true);
    comx.Open();
    comx.Write(Bytes(5, 0).data(), 5);
    ASSERT_TRUE(line.waitPending());
    comx.Write(Bytes(7, 0).data(), 7);
    EXPECT_EQ(comx.OutPending(), 12u);
    line.setOutQueue(3);
    EXPECT_EQ(comx.OutPending(), 15u);
    line.setOutQueue(0);
    line.release();
    ASSERT_TRUE(line.waitPending());
    line.release();
    EXPECT_EQ(line.waitFor(12).size(), 12u);
    comx.Close();
    EXPECT_EQ(comx.OutPending(), 0u);
}

TEST_F(ComxTest, AWriteThatDoesNotFitWaitsForTheSwap) {
    line.holdOutput(true);
    comx.Open();
    comx.Write(Bytes(100, 0).data(), 100);
    ASSERT_TRUE(line.waitPending());
    comx.Write(Bytes(2000, 1).data(), 2000);
    std::promise<void> returnedPromise;
    std::future<void> returned = returnedPromise.get_future();
    std::thread writer([&] {
        comx.Write(Bytes(3000, 2).data(), 3000);
        returnedPromise.set_value();
    });
    // 2000 + 3000 do not fit one buffer of 4096: the writer waits while the first block is
    // in transit (a Write that did not wait would return within microseconds).
    EXPECT_EQ(returned.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the Write returned while the first block was in transit";
    line.release();
    ASSERT_TRUE(line.waitPending()); // the 2000 bytes
    line.release();
    ASSERT_TRUE(line.waitPending()); // the 3000 bytes, in the emptied buffer
    line.release();
    writer.join();
    EXPECT_EQ(line.writes(), (std::vector<DWORD>{100, 2000, 3000}));
    EXPECT_EQ(line.waitFor(5100).size(), 5100u);
}

TEST_F(ComxTest, FlowBugWaitsForTheHandshakeLinesAndWritesTheDcbBackOnce) {
    struct Case {
        TCommFlowControls flow;
        bool ctsOffFirst;
        bool dsrOffFirst;
    } cases[] = {{{cfRtsCts}, true, false}, {{}, true, true}, {{cfDtrDsr}, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flow.ToBits()));
        line.setCts(!c.ctsOffFirst);
        line.setDsr(!c.dsrOffFirst);
        comx.FlowBug = true;
        comx.FlowControls = c.flow;
        comx.Open();
        const unsigned statesAtOpen = line.calls("SetCommState");
        const unsigned changeWaits = line.calls("WaitCommChange");
        comx.Write("one", 3);
        bool held =
            (c.flow.Contains(cfRtsCts) && c.ctsOffFirst) || (c.flow.Contains(cfDtrDsr) && c.dsrOffFirst);
        if (held) {
            ASSERT_TRUE(line.waitCalls("WaitCommChange", changeWaits + 1));
            EXPECT_TRUE(line.take().empty());
            EXPECT_EQ(line.calls("SetCommState"), statesAtOpen);
            line.setCts(true);
            line.setDsr(true);
        }
        EXPECT_EQ(line.waitFor(3), (std::vector<BYTE>{'o', 'n', 'e'}));
        EXPECT_EQ(line.calls("SetCommState"), statesAtOpen + 1);
        comx.Write("two", 3);
        EXPECT_EQ(line.waitFor(3), (std::vector<BYTE>{'t', 'w', 'o'}));
        EXPECT_EQ(line.calls("SetCommState"), statesAtOpen + 1); // once only
        comx.Close();
    }
}

// FlowBug and FlowControls are read by the send thread at each use: changing them on an
// open port, FlowControls through SetParameters, while blocks go out.
TEST_F(ComxTest, FlowBugAndFlowControlsMayChangeWhileTheSendThreadRuns) {
    comx.FlowBug = true;
    comx.Open();
    const TCommFlowControls flows[] = {{cfRtsCts}, {}, {cfDtrDsr}, {cfRtsCts, cfDtrDsr}};
    for (int i = 0; i < 200; ++i) {
        comx.Write("ab", 2);
        comx.FlowBug = i % 3 != 0;
        comx.SetParameters(19200, cbs8, cpNone, csb1, flows[i % 4]);
        ASSERT_EQ(line.waitFor(2), (std::vector<BYTE>{'a', 'b'})) << i;
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ComxTest, AFailedWriteBackIsTriedAgainBeforeTheNextBlock) {
    comx.FlowBug = true;
    comx.FlowControls = {};
    comx.Open();
    const unsigned states = line.calls("SetCommState");
    line.failNext("SetCommState", ERROR_GEN_FAILURE);
    comx.Write("a", 1);
    EXPECT_EQ(line.waitFor(1), (std::vector<BYTE>{'a'}));
    comx.Write("b", 1);
    EXPECT_EQ(line.waitFor(1), (std::vector<BYTE>{'b'}));
    comx.Write("c", 1);
    EXPECT_EQ(line.waitFor(1), (std::vector<BYTE>{'c'}));
    EXPECT_EQ(line.calls("SetCommState"), states + 2); // failed, then succeeded, then never
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ComxTest, CloseEndsTheSendThreadsWaitsWithoutSending) {
    // The holds come after Open, whose purge would empty the output queue.
    struct Case {
        const char* what;
        bool flowBug;
        std::function<void(winapi::VirtualLine&)> hold;
    } cases[] = {
        {"handshake wait", true, [](winapi::VirtualLine& l) { l.setCts(false); }},
        {"room wait", false, [](winapi::VirtualLine& l) { l.setOutQueue(4090); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        comx.FlowBug = c.flowBug;
        comx.Open();
        c.hold(line);
        const unsigned changeWaits = line.calls("WaitCommChange");
        comx.Write("0123456789", 10);
        ASSERT_TRUE(line.waitCalls("WaitCommChange", changeWaits + 1));
        comx.Close();
        EXPECT_FALSE(comx.IsOpen());
        EXPECT_TRUE(line.writes().empty());
        EXPECT_TRUE(line.take().empty());
        // The purge on Close emptied the driver's output queue.
        EXPECT_EQ(line.purges() & (PURGE_TXABORT | PURGE_TXCLEAR), PURGE_TXABORT | PURGE_TXCLEAR);
        line.setCts(true);
        line.setOutQueue(0);
    }
}

TEST_F(ComxTest, BytesStillQueuedAtCloseAreDiscarded) {
    comx.Open();
    line.setOutQueue(4096); // the line is busy: nothing leaves
    comx.Write("abc", 3);
    comx.Write("def", 3);
    comx.Close();
    line.setOutQueue(0);
    comx.Open();
    comx.Write("g", 1);
    EXPECT_EQ(line.waitFor(1), (std::vector<BYTE>{'g'}));
    EXPECT_EQ(line.writes(), (std::vector<DWORD>{1}));
}

TEST_F(ComxTest, AFailedCallEndsTheSendThreadAndIsShown) {
    struct Case {
        const char* call;
        bool flowBug;
    } cases[] = {{"WriteFile", false}, {"GetCommModemStatus", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        comx.FlowBug = c.flowBug;
        comx.Open();
        line.failNext(c.call, ERROR_GEN_FAILURE);
        comx.Write("x", 1);
        ASSERT_TRUE(WaitErrors(1));
        EXPECT_EQ(Errors().back(), winapi::ErrorText(ERROR_GEN_FAILURE));
        // The send thread has ended: nothing would send what a Write queues, so each Write
        // raises the failure that ended it, whatever its size.
        const std::vector<BYTE> full = Bytes(4096, 0);
        for (DWORD size : {1u, 4096u}) {
            try {
                comx.Write(full.data(), size);
                ADD_FAILURE() << "no ECommError for " << size;
            } catch (const ECommError& e) {
                EXPECT_EQ(e.Message(), winapi::ErrorText(ERROR_GEN_FAILURE));
            }
        }
        EXPECT_TRUE(comx.IsOpen());
        comx.Close();
        EXPECT_TRUE(line.take().empty());
        comx.Open(); // a new pair of threads
        comx.Write("z", 1);
        EXPECT_EQ(line.waitFor(1), (std::vector<BYTE>{'z'}));
        comx.Close();
        ASSERT_EQ(Errors().size(), 1u);
        ClearErrors();
    }
}

TEST_F(ComxTest, AFailedCompletionDropsTheBlockAndTheThreadGoesOn) {
    line.holdOutput(true);
    comx.Open();
    line.failNext("GetOverlappedResult", ERROR_GEN_FAILURE);
    comx.Write("held", 4);
    ASSERT_TRUE(line.waitPending());
    line.holdOutput(false);
    line.release(); // the thread gave up waiting for this one (or will, at once)
    comx.Write("kept", 4);
    std::vector<BYTE> got = line.waitFor(8);
    EXPECT_EQ(std::string(got.end() - 4, got.end()), "kept");
    EXPECT_TRUE(Errors().empty());
}

} // namespace
