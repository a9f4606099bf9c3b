// What the component tells its owner about the line itself: a device that went away
// (OnLineLost) and bytes held back by CTS (TxHeldMs, and a Write that does not wait for ever).
#include <future>

#include "ComxSupport.h"

namespace {

const std::string kLost = "virtual:comx: Input/output error";

class Owner : public TObject {
public:
    void Lost(TObject* sender, const AnsiString& reason) {
        reasons.push_back(reason);
        if (reopen) {
            auto& port = *static_cast<TComx*>(sender);
            port.Close();
            port.Open();
        }
    }
    std::vector<std::string> reasons;
    bool reopen = false;
};

TEST_F(ComxTest, ALostLineIsToldOnceOnTheWindowsThreadAndNotShown) {
    Owner owner;
    owner.reopen = true;
    comx.OnLineLost = TLineLostEvent(&owner, &Owner::Lost);
    Bind(true, false, false);
    OpenPort();
    line.unplug();
    // The event thread meets it in its wait, the send thread in its write: told once.
    comx.Putch('x');
    ASSERT_TRUE(RunQueuedUntil([&] { return !owner.reasons.empty(); }));
    EXPECT_EQ(owner.reasons, (std::vector<std::string>{kLost}));
    EXPECT_TRUE(Errors().empty());
    // The handler closed and opened the device afresh: the new port works both ways.
    ASSERT_TRUE(comx.IsOpen());
    EXPECT_EQ(line.opens(), 2u);
    comx.Putch('y');
    EXPECT_EQ(line.waitFor(1), (std::vector<BYTE>{'y'}));
    line.send("z");
    ASSERT_TRUE(sink.WaitLog(1));
    EXPECT_EQ(sink.Log(), (std::vector<std::string>{"R1"}));
    // A second loss of the new port is told again.
    line.unplug();
    ASSERT_TRUE(RunQueuedUntil([&] { return owner.reasons.size() == 2; }));
    EXPECT_TRUE(Errors().empty());
}

// Nobody listening: a write that meets the loss is shown; the event thread's wait and a
// read meet it in silence, as a hang-up always was.
TEST_F(ComxTest, ALostLineWithoutAnOwnerListeningIsShownOnlyForAWrite) {
    OpenPort();
    line.unplug();
    BYTE b = 0;
    EXPECT_EQ(comx.Read(&b, 1), 0u);
    EXPECT_TRUE(Errors().empty());
    comx.Putch('x');
    ASSERT_TRUE(WaitErrors(1));
    EXPECT_EQ(Errors(), (std::vector<std::string>{kLost}));
    EXPECT_TRUE(comx.IsOpen());
    comx.Close();
    EXPECT_FALSE(line.isOpen());
}

TEST_F(ComxTest, AReadThatMeetsALostLineReturnsNothingAndTellsTheOwner) {
    Owner owner;
    comx.OnLineLost = TLineLostEvent(&owner, &Owner::Lost);
    comx.Open();
    line.unplug();
    BYTE b = 0;
    EXPECT_EQ(comx.Read(&b, 1), 0u);
    ASSERT_TRUE(RunQueuedUntil([&] { return !owner.reasons.empty(); }));
    EXPECT_EQ(owner.reasons, (std::vector<std::string>{kLost}));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ComxTest, ALostLinesCallIsDroppedWhenTheComponentGoesFirst) {
    Owner owner;
    {
        TComx port(nullptr);
        port.OnLineLost = TLineLostEvent(&owner, &Owner::Lost);
        port.Open();
        line.unplug();
        BYTE b = 0;
        EXPECT_EQ(port.Read(&b, 1), 0u); // queued now, not yet run
    }
    // Anything queued after the component went runs after its call would have.
    bool later = false;
    TThread::Queue([&] { later = true; });
    ASSERT_TRUE(RunQueuedUntil([&] { return later; }));
    EXPECT_TRUE(owner.reasons.empty());
}

std::vector<BYTE> Bytes(std::size_t n) { return std::vector<BYTE>(n, 0x5A); }

// CTS off with the handshake on: the bytes wait, TxHeldMs counts, and a Write that finds
// no room gives up once nothing has left for a second. CTS on lets the waiting bytes go.
TEST_F(ComxTest, BytesHeldByCtsAreCountedAndAFullQueueDoesNotBlockForEver) {
    comx.Open();
    line.setCts(false);
    EXPECT_EQ(comx.TxHeldMs(), 0u); // nothing waits
    comx.Write(Bytes(4096).data(), 4096);
    comx.TxHeldMs();                      // the held stretch starts no later than here
    comx.Write(Bytes(4096).data(), 4096); // the second block waits for room in the driver
    comx.Write(Bytes(4096).data(), 4096); // fills the emptied buffer
    auto blocked = std::async(std::launch::async, [&] {
        try {
            comx.Putch('!');
            return std::string("queued");
        } catch (const ECommError& e) {
            return e.Message();
        }
    });
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(blocked.get(), "送信バッファに空きがありません.");
    // The Write gave up a second after the last byte moved, which was after the held
    // stretch began.
    EXPECT_GE(comx.TxHeldMs(), 1000u);
    line.setCts(true);
    EXPECT_EQ(line.waitFor(3 * 4096).size(), 3u * 4096); // none of the '!'
    EXPECT_EQ(comx.TxHeldMs(), 0u);
}

TEST_F(ComxTest, NothingIsHeldWithoutTheHandshakeOrWithCtsOn) {
    struct Case {
        const char* what;
        TCommFlowControls flow;
        bool cts;
    } cases[] = {{"handshake off", {}, false}, {"CTS on", {cfRtsCts}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        comx.FlowControls = c.flow;
        comx.Open();
        line.setCts(c.cts);
        line.setOutQueue(100); // bytes wait in the driver, for another reason
        comx.Write("abc", 3);
        EXPECT_EQ(comx.TxHeldMs(), 0u);
        line.setOutQueue(0);
        EXPECT_EQ(line.waitFor(3).size(), 3u);
        comx.Close();
        EXPECT_EQ(comx.TxHeldMs(), 0u);
    }
}

// The buffers are the size QueueOut had at Open: a larger QueueOut set while open takes
// effect at the next Open, and until then a Write longer than the buffers is refused (the
// address sanitizer build sees an overrun here if it is not).
TEST_F(ComxTest, QueueOutRaisedWhileOpenTakesEffectAtTheNextOpen) {
    comx.QueueOut = 16;
    comx.Open();
    comx.QueueOut = 4096;
    const std::vector<BYTE> data = Bytes(100);
    try {
        comx.Write(data.data(), 100);
        ADD_FAILURE() << "no ECommError";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Message(), "送信データ長が長すぎます.");
    }
    comx.Write(data.data(), 16);
    EXPECT_EQ(line.waitFor(16).size(), 16u);
    comx.Close();
    comx.Open();
    comx.Write(data.data(), 100);
    EXPECT_EQ(line.waitFor(100), data);
}

} // namespace
