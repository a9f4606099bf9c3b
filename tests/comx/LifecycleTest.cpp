// Open that fails half-way, Close that fails, Close from other threads and from inside
// OnCommReceive, and reopening.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ComxSupport.h"

namespace {

TEST_F(ComxTest, AnOpenThatFailsHalfWayLeavesThePortClosedAndCanBeRetried) {
    struct Case {
        const char* call;
        unsigned skip;
        DWORD error;
    } cases[] = {
        {"CreateFileA", 0, ERROR_ACCESS_DENIED},
        {"SetCommMask", 0, ERROR_GEN_FAILURE},
        {"SetupComm", 0, ERROR_INVALID_PARAMETER},
        {"PurgeComm", 0, ERROR_GEN_FAILURE},
        {"SetCommTimeouts", 0, ERROR_GEN_FAILURE},
        {"GetCommState", 0, ERROR_GEN_FAILURE},
        {"SetCommState", 0, ERROR_INVALID_PARAMETER},
        {"CreateEventA", 0, ERROR_NOT_ENOUGH_MEMORY}, // the read event
        {"CreateEventA", 1, ERROR_NOT_ENOUGH_MEMORY}, // the threads' stop event
        {"CreateEventA", 2, ERROR_NOT_ENOUGH_MEMORY}, // the send thread's write event
    };
    Bind();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.skip));
        line.failNext(c.call, c.error, c.skip);
        try {
            comx.Open();
            ADD_FAILURE() << "Open did not raise";
        } catch (const ECommError& e) {
            SetLastError(ERROR_SUCCESS); // the layer's text for the code, without a device
            std::string expected = winapi::ErrorText(c.error);
            if (std::string(c.call) == "CreateFileA") expected = line.device() + ": " + expected;
            EXPECT_EQ(e.Message(), expected);
        }
        EXPECT_FALSE(comx.IsOpen());
        EXPECT_FALSE(line.isOpen());
        // Nothing of the failed Open is left running: a new Open works in full.
        OpenPort();
        line.send("ok");
        ASSERT_TRUE(sink.WaitLog(1));
        comx.Write("w", 1);
        EXPECT_EQ(line.waitFor(1), (std::vector<BYTE>{'w'}));
        comx.Close();
        sink.Clear();
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ComxTest, ACloseThatFailsKeepsThePortOpenForAnotherClose) {
    const char* calls[] = {"SetCommMask", "PurgeComm", "CloseHandle"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        comx.Open();
        line.failNext(call, ERROR_GEN_FAILURE);
        EXPECT_THROW(comx.Close(), ECommError);
        EXPECT_TRUE(comx.IsOpen());
        EXPECT_TRUE(line.isOpen());
        comx.Write("x", 1); // no buffers may be written into after the first attempt
        comx.Close();
        EXPECT_FALSE(comx.IsOpen());
        EXPECT_FALSE(line.isOpen());
    }
}

TEST_F(ComxTest, CloseFromAnotherThreadEndsTheWaitingEventThread) {
    Bind();
    OpenPort();
    std::thread closer([&] { comx.Close(); });
    closer.join();
    EXPECT_FALSE(comx.IsOpen());
    EXPECT_FALSE(line.isOpen());
    line.send("late");
    EXPECT_TRUE(sink.Log().empty());
}

TEST_F(ComxTest, CloseAndOpenInsideOnCommReceiveAThousandTimes) {
    constexpr int kRounds = 1000;
    Bind(true, true, false);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int rounds = 0;
    std::string received;
    std::promise<void> done;
    sink.onReceive = [&](TComx& port, DWORD size) {
        if (inside.fetch_add(1) != 0) ++overlaps;
        char buffer[16];
        DWORD got = port.Read(buffer, std::min<DWORD>(size, sizeof buffer));
        received.append(buffer, got);
        ++rounds;
        port.Close();
        port.BaudRate = 0;
        port.BaudRateStd = rounds % 2 ? cbr38400 : cbr19200;
        port.Open();
        inside.fetch_sub(1);
        // The next byte is answered by the new event thread.
        if (rounds < kRounds) line.send(std::string(1, static_cast<char>('a' + rounds % 26)));
        else done.set_value();
    };
    comx.Open();
    line.send("a");
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << sink.Log().size();
    std::vector<std::string> log = sink.Log();
    int receives = 0;
    for (const std::string& entry : log) receives += entry == "R1";
    EXPECT_EQ(receives, kRounds); // one notification per byte: none lost, none twice
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kRounds));
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(received[i], 'a' + i % 26) << i;
    EXPECT_EQ(line.opens(), static_cast<unsigned>(kRounds + 1));
    EXPECT_EQ(line.dcb().BaudRate, kRounds % 2 ? 38400u : 19200u);
    EXPECT_TRUE(comx.IsOpen());
    EXPECT_TRUE(Errors().empty());
    comx.Close();
    EXPECT_FALSE(line.isOpen());
}

// A handler that closes its own port and goes on for a while: the owner may delete the
// component as soon as the port is closed (on its own thread), or the handler may delete it
// itself. Either way the event thread goes back into nothing that was freed, and no later
// dispatch of that pass reaches the owner.
TEST_F(ComxTest, TheComponentMayBeDeletedWhileTheHandlerThatClosedItRuns) {
    struct Case {
        const char* what;
        bool handlerDeletes;
    } cases[] = {{"the owner deletes it after Close", false}, {"the handler deletes it", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* port = new TComx(nullptr);
        port->Port = 1;
        port->Events = {evRxChar};
        Sink handler;
        std::promise<void> closed;
        std::promise<void> returned;
        std::atomic<bool> done{false};
        handler.onReceive = [&](TComx& p, DWORD) {
            p.Close();
            if (c.handlerDeletes) {
                delete &p;
            } else {
                closed.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            done = true;
            returned.set_value();
        };
        port->OnCommReceive = TCommReceiveEvent(&handler, &Sink::Receive);
        port->OnCommTransmit = TNotifyEvent(&handler, &Sink::Transmit);
        port->OnCommEvent = TCommReceiveEvent(&handler, &Sink::Event);
        port->Open();
        line.send("x");
        if (!c.handlerDeletes) {
            ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
            delete port;
            // The destructor waited for the handler that was still running in the component.
            EXPECT_TRUE(done.load());
        }
        ASSERT_EQ(returned.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(handler.Log(), (std::vector<std::string>{"R1"}));
        EXPECT_FALSE(line.isOpen());
        EXPECT_TRUE(Errors().empty());
    }
}

TEST_F(ComxTest, TheDestructorClosesAnOpenPort) {
    {
        TComx other(nullptr);
        other.Port = 1;
        other.Open();
        EXPECT_TRUE(line.isOpen());
    }
    EXPECT_FALSE(line.isOpen());
}

TEST_F(ComxTest, ASecondComponentOnTheSamePortIsRefused) {
    comx.Open();
    TComx other(nullptr);
    other.Port = 1;
    EXPECT_THROW(other.Open(), ECommError);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_TRUE(comx.IsOpen());
}

} // namespace
