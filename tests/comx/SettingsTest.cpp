// What Open and SetDcb put on the port: the DCB, the mask, queues, time-outs, purges,
// the rate from BaudRateStd, and what does nothing.
#include <cstring>
#include <functional>

#include "ComxSupport.h"

namespace {

TEST_F(ComxTest, DefaultsGiveThisDcbAndKeepWhatThePortReported) {
    comx.Open();
    DCB d = line.dcb();
    struct Field {
        const char* name;
        DWORD value, expected;
    } fields[] = {
        {"BaudRate", d.BaudRate, 9600},
        {"ByteSize", d.ByteSize, 8},
        {"Parity", d.Parity, NOPARITY},
        {"StopBits", d.StopBits, ONESTOPBIT},
        {"XonLim", d.XonLim, 1024},
        {"XoffLim", d.XoffLim, 1024},
        {"XonChar", BYTE(d.XonChar), 0x11},
        {"XoffChar", BYTE(d.XoffChar), 0x13},
        {"fOutxCtsFlow", d.fOutxCtsFlow, 1},
        {"fRtsControl", d.fRtsControl, RTS_CONTROL_HANDSHAKE},
        {"fOutxDsrFlow", d.fOutxDsrFlow, 0},
        {"fDtrControl", d.fDtrControl, DTR_CONTROL_ENABLE},
        {"fOutX", d.fOutX, 0},
        {"fInX", d.fInX, 0},
        {"fParity", d.fParity, 1},
        {"fBinary", d.fBinary, 1},
        // Fields the component does not set keep the port's values.
        {"ErrorChar", BYTE(d.ErrorChar), '?'},
        {"EofChar", BYTE(d.EofChar), 0x1A},
        {"EvtChar", BYTE(d.EvtChar), '\n'},
        {"fAbortOnError", d.fAbortOnError, 1},
        {"fNull", d.fNull, 1},
        {"fTXContinueOnXoff", d.fTXContinueOnXoff, 1},
    };
    for (const Field& f : fields) EXPECT_EQ(f.value, f.expected) << f.name;
    EXPECT_EQ(comx.BaudRate, 9600u);
    COMMTIMEOUTS t = line.timeouts();
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 1000u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
    EXPECT_EQ(line.inQueueSize(), 4096u);
    EXPECT_EQ(line.outQueueSize(), 4096u);
    EXPECT_EQ(line.purges(), 0x0Fu);
}

TEST_F(ComxTest, LineSettingsAndTheXoffLimitWrap) {
    struct Case {
        DWORD queueIn;
        WORD xonLim, xoffLim;
        TCommByteSize size;
        TCommParity parity;
        TCommStopBits stop;
        TCommFlowControls flow;
        WORD expectedXoff;
        DWORD dtrControl, rtsControl;
        bool xonxoff;
    } cases[] = {
        {4096,
         1024,
         3072,
         cbs8,
         cpNone,
         csb1,
         {cfRtsCts},
         1024,
         DTR_CONTROL_ENABLE,
         RTS_CONTROL_HANDSHAKE,
         false},
        {1024, 1024, 3072, cbs7, cpEven, csb2, {}, 63488, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, false},
        {70000,
         10,
         1000,
         cbs5,
         cpMark,
         csb15,
         {cfDtrDsr, cfXonXoff},
         3464,
         DTR_CONTROL_HANDSHAKE,
         RTS_CONTROL_ENABLE,
         true},
        {512,
         0,
         512,
         cbs4,
         cpSpace,
         csb1,
         {cfXonXoff, cfDtrDsr, cfRtsCts},
         0,
         DTR_CONTROL_HANDSHAKE,
         RTS_CONTROL_HANDSHAKE,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queueIn);
        comx.QueueIn = c.queueIn;
        comx.QueXonLim = c.xonLim;
        comx.QueXoffLim = c.xoffLim;
        comx.Open();
        comx.SetParameters(57600, c.size, c.parity, c.stop, c.flow);
        DCB d = line.dcb();
        EXPECT_EQ(d.BaudRate, 57600u);
        EXPECT_EQ(d.ByteSize, c.size + 4);
        EXPECT_EQ(d.Parity, c.parity);
        EXPECT_EQ(d.StopBits, c.stop);
        EXPECT_EQ(d.XonLim, c.xonLim);
        EXPECT_EQ(d.XoffLim, c.expectedXoff);
        EXPECT_EQ(d.fDtrControl, c.dtrControl);
        EXPECT_EQ(d.fOutxDsrFlow, c.flow.Contains(cfDtrDsr) ? 1u : 0u);
        EXPECT_EQ(d.fRtsControl, c.rtsControl);
        EXPECT_EQ(d.fOutxCtsFlow, c.flow.Contains(cfRtsCts) ? 1u : 0u);
        EXPECT_EQ(d.fOutX, c.xonxoff ? 1u : 0u);
        EXPECT_EQ(d.fInX, c.xonxoff ? 1u : 0u);
        comx.Close();
    }
}

TEST_F(ComxTest, TheMaskWatchesReceivedCharactersTheEventsAndTransmitOnlyIfAssigned) {
    struct Case {
        TCommEvents events;
        bool transmit;
        DWORD mask;
    } cases[] = {
        {{}, false, EV_RXCHAR},
        {{}, true, EV_RXCHAR | EV_TXEMPTY},
        {{evBreak, evRing}, false, EV_RXCHAR | EV_BREAK | EV_RING},
        {{evRxChar, evEvent2}, true, EV_RXCHAR | EV_EVENT2 | EV_TXEMPTY},
    };
    for (const Case& c : cases) {
        Bind(true, c.transmit, true);
        comx.Events = c.events;
        comx.Open();
        EXPECT_EQ(line.mask(), c.mask);
        // Assigning the handler after Open watches nothing more until the next Open.
        Bind(true, true, true);
        EXPECT_EQ(line.mask(), c.mask);
        comx.Close();
    }
}

TEST_F(ComxTest, StandardRatesAndOutOfRangeValues) {
    struct Case {
        int ordinal;
        DWORD bps;
    } cases[] = {{0, 110},     {1, 300},   {2, 600},    {3, 1200},   {4, 2400},   {5, 4800},    {6, 9600},
                 {7, 14400},   {8, 19200}, {9, 38400},  {10, 56000}, {11, 57600}, {12, 115200}, {13, 128000},
                 {14, 256000}, {15, 9600}, {127, 9600}, {128, 9600}, {255, 9600}};
    for (const Case& c : cases)
        EXPECT_EQ(TComx::BaudToBps(static_cast<TCommBaudRateStd>(c.ordinal)), c.bps) << c.ordinal;
    EXPECT_EQ(TComx::EventsToMask({evRxChar, evEvent2}), 0x1001u);
    EXPECT_EQ(TComx::EventsToMask({}), 0u);
}

TEST_F(ComxTest, TheRateComesFromBaudRateStdOnlyWhileBaudRateIsZero) {
    comx.BaudRateStd = cbr19200;
    comx.Open();
    EXPECT_EQ(line.dcb().BaudRate, 19200u);
    EXPECT_EQ(comx.BaudRate, 19200u);
    comx.Close();
    comx.BaudRateStd = cbr38400;
    comx.Open();
    EXPECT_EQ(line.dcb().BaudRate, 19200u);
    comx.Close();
    comx.BaudRate = 0;
    comx.Open();
    EXPECT_EQ(line.dcb().BaudRate, 38400u);
}

TEST_F(ComxTest, OpenOnAnOpenPortDoesNothing) {
    comx.Open();
    unsigned states = line.calls("SetCommState"), events = line.calls("CreateEventA");
    comx.BaudRate = 115200;
    comx.Open();
    EXPECT_EQ(line.opens(), 1u);
    EXPECT_EQ(line.calls("SetCommState"), states);
    EXPECT_EQ(line.calls("CreateEventA"), events);
    EXPECT_EQ(line.dcb().BaudRate, 9600u);
}

// Ports from 10 on are named as Windows needs them (\\.\COM10), which the device map reads.
TEST_F(ComxTest, PortTenOpensTheDeviceOfCom10) {
    setenv("COM10", "/nonexistent/com10", 1);
    comx.Port = 10;
    try {
        comx.Open();
        FAIL() << "Open did not raise";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Message(), "/nonexistent/com10: " + std::string(std::strerror(ENOENT)));
    }
    EXPECT_FALSE(comx.IsOpen());
    EXPECT_EQ(line.opens(), 0u);
    setenv("COM10", line.device().c_str(), 1);
    comx.Open();
    EXPECT_TRUE(comx.IsOpen());
    EXPECT_EQ(line.opens(), 1u);
    comx.Close();
    unsetenv("COM10");
}

TEST_F(ComxTest, ModemLinesAndWhatSetDtrAndSetRtsLeaveAlone) {
    struct Case {
        TCommFlowControls flow;
        bool dtrFollows, rtsFollows;
    } cases[] = {{{}, true, true},
                 {{cfRtsCts}, true, false},
                 {{cfDtrDsr}, false, true},
                 {{cfDtrDsr, cfRtsCts}, false, false}};
    for (const Case& c : cases) {
        comx.FlowControls = c.flow;
        comx.Open();
        bool dtr = line.dtr(), rts = line.rts();
        comx.SetDtr(!dtr);
        comx.SetRts(!rts);
        EXPECT_EQ(line.dtr(), c.dtrFollows ? !dtr : dtr);
        EXPECT_EQ(line.rts(), c.rtsFollows ? !rts : rts);
        comx.Close();
    }
    comx.Open();
    struct Line {
        void (winapi::VirtualLine::*set)(bool);
        bool (TComx::*query)();
    } lines[] = {{&winapi::VirtualLine::setCts, &TComx::isCts},
                 {&winapi::VirtualLine::setDsr, &TComx::isDsr},
                 {&winapi::VirtualLine::setRing, &TComx::isRing},
                 {&winapi::VirtualLine::setRlsd, &TComx::isRlsd}};
    for (const Line& l : lines) {
        for (bool on : {true, false}) {
            (line.*l.set)(on);
            EXPECT_EQ((comx.*l.query)(), on);
        }
    }
    line.failNext("GetCommModemStatus", ERROR_GEN_FAILURE);
    line.setCts(true);
    EXPECT_FALSE(comx.isCts()); // a failed query answers false and raises nothing
}

TEST_F(ComxTest, AClosedPortAnswersWithNeutralValues) {
    char buffer[4];
    EXPECT_EQ(comx.Read(buffer, 4), 0u);
    EXPECT_EQ(comx.Getch(), -1);
    EXPECT_FALSE(comx.isCts());
    EXPECT_FALSE(comx.isDsr());
    EXPECT_FALSE(comx.isRing());
    EXPECT_FALSE(comx.isRlsd());
    comx.Close();
    comx.SendBreak();
    comx.RxPurge();
    comx.TxPurge();
    comx.SetDtr(true);
    comx.SetRts(true);
    comx.SetParameters(38400, cbs7, cpOdd, csb2, {});
    EXPECT_EQ(comx.BaudRate, 38400u); // stored for the next Open
    comx.Open();
    EXPECT_EQ(line.dcb().BaudRate, 38400u);
    EXPECT_EQ(line.dcb().Parity, ODDPARITY);
    EXPECT_EQ(line.calls("SetCommState"), 1u);
}

TEST_F(ComxTest, ReadTakesWhatWaitsAndGetchOneByte) {
    comx.Open();
    line.send("xyz");
    char buffer[8] = {};
    EXPECT_EQ(comx.Getch(), 'x');
    // With the component's time-outs a Read returns at once with what waits.
    EXPECT_EQ(comx.Read(buffer, 8), 2u);
    EXPECT_EQ(std::string(buffer, 2), "yz");
    line.send(std::string(1, '\xF0'));
    EXPECT_EQ(comx.Getch(), 0xF0);
}

TEST_F(ComxTest, SendBreakSetsAndClearsTheBreak) {
    comx.Open();
    comx.SendBreak();
    EXPECT_EQ(line.calls("SetCommBreak"), 1u);
    EXPECT_EQ(line.calls("ClearCommBreak"), 1u);
    EXPECT_FALSE(line.breakOn());
}

TEST_F(ComxTest, PurgesEmptyTheirOwnDirection) {
    comx.Open();
    line.send("abc");
    comx.TxPurge();
    char buffer[4];
    EXPECT_EQ(comx.Read(buffer, 1), 1u);
    comx.RxPurge();
    line.send("q");
    EXPECT_EQ(comx.Getch(), 'q'); // "bc" went with the purge
}

TEST_F(ComxTest, OperationsRaiseTheSystemTextOfTheCallThatFailed) {
    char buffer[1];
    struct Case {
        const char* call;
        std::function<void(TComx&)> run;
    } cases[] = {
        {"GetCommState", [](TComx& c) { c.SetParameters(19200, cbs8, cpNone, csb1, {}); }},
        {"SetCommState", [](TComx& c) { c.SetParameters(38400, cbs7, cpEven, csb1, {}); }},
        {"SetCommBreak", [](TComx& c) { c.SendBreak(); }},
        {"ClearCommBreak", [](TComx& c) { c.SendBreak(); }},
        {"PurgeComm", [](TComx& c) { c.RxPurge(); }},
        {"PurgeComm", [](TComx& c) { c.TxPurge(); }},
        {"ReadFile", [&](TComx& c) { c.Getch(); }},
        {"ReadFile", [&](TComx& c) { c.Read(buffer, 1); }},
    };
    comx.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        line.failNext(c.call, ERROR_GEN_FAILURE);
        try {
            c.run(comx);
            ADD_FAILURE() << "no ECommError";
        } catch (const ECommError& e) {
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(e.Message(), winapi::ErrorText(ERROR_GEN_FAILURE));
        }
        EXPECT_TRUE(comx.IsOpen());
    }
    // The values of the failed SetParameters stay stored.
    EXPECT_EQ(comx.BaudRate, 38400u);
    EXPECT_EQ(comx.Parity, cpEven);
}

} // namespace
