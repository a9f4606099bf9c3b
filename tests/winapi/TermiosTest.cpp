// The termios path against a pseudo-terminal pair: settings as the other side reads them,
// bytes both ways, events, exclusive open, the device map and its error texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "support/Pty.h"
#include "support/TempDir.h"
#include "winapi/Errors.h"
#include "winapi/Windows.h"
#include "winapi/src/posix/CustomRate.h"
#include "winapi/src/posix/TermiosMap.h"

namespace {

// What the layer says in place of the system's reason, where that reason tells no one what to do.
const std::string NotASerialPort = "not a serial port: name the serial adapter's device (such as "
                                   "/dev/ttyUSB0; h8prog-cli --list-ports lists them)";
const std::string InUse =
    "in use by another program (a terminal program, ModemManager, another h8prog): close it, then try again";

using h8test::Pty;

HANDLE OpenCom(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("COM3", pty.slave().c_str(), 1);
        h = OpenCom("COM3");
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << winapi::ErrorText(GetLastError());
        COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 1000};
        ASSERT_TRUE(SetCommTimeouts(h, &t));
    }
    void TearDown() override {
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
    }
    termios Far() const {
        termios t{};
        tcgetattr(pty.master(), &t);
        return t;
    }

    Pty pty;
    HANDLE h = INVALID_HANDLE_VALUE;
};

struct LineCase {
    DWORD rate;
    BYTE byteSize, parity, stopBits;
    bool ctsFlow, xonxoff;
    speed_t speed;
    tcflag_t size, parityBits, stopBit;
};

const LineCase kLines[] = {
    {19200, 8, NOPARITY, ONESTOPBIT, true, false, B19200, CS8, 0, 0},
    {38400, 7, EVENPARITY, TWOSTOPBITS, false, true, B38400, CS7, PARENB, CSTOPB},
    {9600, 6, ODDPARITY, ONESTOPBIT, false, false, B9600, CS6, PARENB | PARODD, 0},
    {115200, 5, MARKPARITY, ONE5STOPBITS, true, true, B115200, CS5, PARENB | PARODD | CMSPAR, CSTOPB},
    {110, 8, SPACEPARITY, TWOSTOPBITS, false, false, B110, CS8, PARENB | CMSPAR, CSTOPB},
};

DCB LineDcb(const LineCase& c, DCB dcb) {
    dcb.BaudRate = c.rate;
    dcb.ByteSize = c.byteSize;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    dcb.fOutxCtsFlow = c.ctsFlow;
    dcb.fRtsControl = c.ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = c.xonxoff;
    dcb.fInX = c.xonxoff;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

TEST(TermiosMap, EveryFrameAndHandshakeBecomesItsFlags) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.rate);
        termios t{};
        t.c_lflag = ICANON | ECHO;
        DWORD custom = 1;
        ASSERT_EQ(winapi::detail::DcbToTermios(LineDcb(c, DCB{}), t, custom), ERROR_SUCCESS);
        EXPECT_EQ(custom, 0u);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
        EXPECT_EQ(t.c_cflag & CSTOPB, c.stopBit);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.ctsFlow);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonxoff);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonxoff);
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        DCB back;
        winapi::detail::TermiosToDcb(t, back);
        EXPECT_EQ(back.BaudRate, c.rate);
        EXPECT_EQ(back.ByteSize, c.byteSize);
        EXPECT_EQ(back.Parity, c.parity);
        EXPECT_EQ(back.StopBits, c.stopBits);
        EXPECT_EQ(back.fOutxCtsFlow, c.ctsFlow ? 1u : 0u);
        EXPECT_EQ(back.fInX, c.xonxoff ? 1u : 0u);
    }
}

// A Linux pty carries the rate, the stop bits and the handshakes; it forces 8 data bits
// without parity whatever is asked, so those two are checked on the mapping above only.
TEST_F(PtyPort, SettingsReachTheOtherSideAndReadBack) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.rate);
        DCB dcb;
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb = LineDcb(c, dcb);
        dcb.ErrorChar = '#'; // not a termios setting: must come back as set
        ASSERT_TRUE(SetCommState(h, &dcb)) << winapi::ErrorText(GetLastError());

        termios t = Far();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSTOPB, c.stopBit);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.ctsFlow);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonxoff);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonxoff);
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));

        DCB back;
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(back.BaudRate, c.rate);
        EXPECT_EQ(back.StopBits != ONESTOPBIT, c.stopBits != ONESTOPBIT);
        EXPECT_EQ(back.fOutxCtsFlow, c.ctsFlow ? 1u : 0u);
        EXPECT_EQ(back.fOutX, c.xonxoff ? 1u : 0u);
        EXPECT_EQ(back.ErrorChar, '#');
    }
}

TEST_F(PtyPort, RatesWithoutATermiosNameGoThroughTermios2) {
    for (DWORD rate : {14400u, 56000u, 128000u, 256000u}) {
        DCB dcb;
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb.BaudRate = rate;
        ASSERT_TRUE(SetCommState(h, &dcb)) << rate << ": " << winapi::ErrorText(GetLastError());
        EXPECT_EQ(winapi::detail::ReadCustomRate(pty.master()), rate);
        DCB back;
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(back.BaudRate, rate);
    }
}

TEST_F(PtyPort, RefusesWhatTheLineCannotDo) {
    struct Bad {
        DWORD rate;
        BYTE byteSize, parity, stopBits;
    } cases[] = {{0, 8, NOPARITY, ONESTOPBIT},
                 {9600, 4, NOPARITY, ONESTOPBIT},
                 {9600, 9, NOPARITY, ONESTOPBIT},
                 {9600, 8, 5, ONESTOPBIT},
                 {9600, 8, NOPARITY, 3}};
    for (const Bad& c : cases) {
        DCB dcb;
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb.BaudRate = c.rate;
        dcb.ByteSize = c.byteSize;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stopBits;
        EXPECT_FALSE(SetCommState(h, &dcb)) << c.rate << " " << int(c.byteSize);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST_F(PtyPort, BytesBothWaysWithTheirEvents) {
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR | EV_TXEMPTY));
    std::vector<unsigned char> out(300);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 7);
    OVERLAPPED ov{};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, out.data(), 300, &written, &ov));
    EXPECT_EQ(written, 300u);
    EXPECT_EQ(pty.read(300), out);
    DWORD events = 0;
    ASSERT_TRUE(WaitCommEvent(h, &events, nullptr));
    EXPECT_EQ(events, EV_TXEMPTY);

    pty.write({1, 2, 3});
    ASSERT_TRUE(WaitCommEvent(h, &events, nullptr));
    EXPECT_EQ(events, EV_RXCHAR);
    pty.write({4});
    // The new byte is reported; the three already reported do not count twice.
    ASSERT_TRUE(WaitCommEvent(h, &events, nullptr));
    EXPECT_EQ(events, EV_RXCHAR);
    COMSTAT stat;
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(h, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 4u);
    unsigned char in[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, in, sizeof in, &got, &ov));
    ASSERT_EQ(got, 4u);
    EXPECT_EQ(std::vector<unsigned char>(in, in + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
    // Nothing waits now: the read returns at once with nothing.
    ASSERT_TRUE(ReadFile(h, in, sizeof in, &got, &ov));
    EXPECT_EQ(got, 0u);
}

TEST_F(PtyPort, AReadTakesTheQueuedBytesBeforeThoseStillInTheDevice) {
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    pty.write({1, 2, 3});
    DWORD events = 0;
    ASSERT_TRUE(WaitCommEvent(h, &events, nullptr)); // 1, 2, 3 are in the port's queue now
    pty.write({4, 5});
    unsigned char in[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, in, 2, &got, nullptr));
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(std::vector<unsigned char>(in, in + 2), (std::vector<unsigned char>{1, 2}));
    // The whole count, within a second: the queue's last byte, then the device's two.
    COMMTIMEOUTS whole{0, 0, 1000, 0, 1000};
    ASSERT_TRUE(SetCommTimeouts(h, &whole));
    ASSERT_TRUE(ReadFile(h, in, 3, &got, nullptr));
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(std::vector<unsigned char>(in, in + 3), (std::vector<unsigned char>{3, 4, 5}));
    // Line errors are cleared also for a caller who asks no COMSTAT.
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(h, &errors, nullptr));
    EXPECT_EQ(errors, 0u);
}

TEST_F(PtyPort, AWriteLargerThanTheLineTakesWaitsForRoomUntilItsTimeOut) {
    std::vector<unsigned char> out(70000);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i % 251);
    // With a reader on the far side the write goes out whole, however full the pty gets.
    std::vector<unsigned char> in;
    std::thread reader([&] { in = pty.read(out.size()); });
    DWORD written = 0;
    OVERLAPPED ov{};
    ASSERT_TRUE(WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, &ov));
    reader.join();
    EXPECT_EQ(written, out.size());
    EXPECT_EQ(in, out);
    // Without one, the write time-out ends it with what the line took; that much arrives.
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 100};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    ASSERT_TRUE(WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, &ov));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, out.size());
    EXPECT_EQ(pty.read(written), std::vector<unsigned char>(out.begin(), out.begin() + written));
}

// The far side closing (a simulator that ended, an adapter pulled out) is a lost device for
// every read, write and wait, with the device in the text; purge and close still work.
TEST(LostLine, ReadsWritesAndWaitsFailWithTheDeviceAndReason) {
    struct Case {
        const char* what;
        std::function<BOOL(HANDLE)> call;
    } cases[] = {
        {"WriteFile",
         [](HANDLE h) {
             DWORD written = 0;
             OVERLAPPED ov{};
             return WriteFile(h, "x", 1, &written, &ov);
         }},
        {"ReadFile",
         [](HANDLE h) {
             BYTE b;
             DWORD got = 0;
             return ReadFile(h, &b, 1, &got, nullptr);
         }},
        {"WaitCommEvent",
         [](HANDLE h) {
             DWORD events = 0;
             return SetCommMask(h, EV_RXCHAR) && WaitCommEvent(h, &events, nullptr);
         }},
        {"WaitCommChange (after the event wait saw it)",
         [](HANDLE h) {
             DWORD events = 0;
             SetCommMask(h, EV_RXCHAR);
             WaitCommEvent(h, &events, nullptr);
             return BOOL(WaitCommChange(h, GetCommChangeCount(h), nullptr, INFINITE) != WAIT_FAILED);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        setenv("COM3", pty.slave().c_str(), 1);
        HANDLE h = OpenCom("COM3");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        COMMTIMEOUTS t{MAXDWORD, 0, 1000, 0, 1000};
        ASSERT_TRUE(SetCommTimeouts(h, &t));
        pty.hangUp();
        EXPECT_FALSE(c.call(h));
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
        EXPECT_EQ(winapi::ErrorText(GetLastError()), pty.slave() + ": " + std::strerror(EIO));
        EXPECT_TRUE(PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR));
        EXPECT_TRUE(CloseHandle(h));
    }
}

// Bytes that came before the hang-up are read before the loss is reported.
TEST_F(PtyPort, BytesBeforeAHangUpAreReadFirst) {
    pty.write({0x41, 0x42});
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    DWORD events = 0;
    ASSERT_TRUE(WaitCommEvent(h, &events, nullptr));
    pty.hangUp();
    BYTE got[4];
    DWORD count = 0;
    ASSERT_TRUE(ReadFile(h, got, sizeof got, &count, nullptr));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(ReadFile(h, got, sizeof got, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
}

TEST_F(PtyPort, ClearingTheMaskEndsAPendingWait) {
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    DWORD events = 0xFFFF;
    BOOL ok = FALSE;
    // The waiter gets its own copy of the handle: the fixture's is cleared below.
    std::thread waiter([&, port = h] { ok = WaitCommEvent(port, &events, nullptr); });
    ASSERT_TRUE(SetCommMask(h, 0));
    waiter.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(events, 0u);
}

TEST_F(PtyPort, ClosingTheHandleEndsAPendingWait) {
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    DWORD events = 0;
    BOOL ok = TRUE;
    // The waiter gets its own copy of the handle: the fixture's is cleared below.
    std::thread waiter([&, port = h] { ok = WaitCommEvent(port, &events, nullptr); });
    // The waiter fails whether it was already waiting or comes too late for the handle.
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    waiter.join();
    EXPECT_FALSE(ok);
}

// An overlapped comm event wait, as the event thread makes it: it pends until an event comes
// and is waited for together with a stop event.
class OverlappedWait : public PtyPort {
protected:
    void SetUp() override {
        PtyPort::SetUp();
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_TRUE(ov.hEvent && stop);
        ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    }
    void TearDown() override {
        PtyPort::TearDown();
        CloseHandle(ov.hEvent);
        CloseHandle(stop);
    }
    // Starts the wait, which must pend.
    void Pend() {
        ASSERT_FALSE(WaitCommEvent(h, &events, &ov));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    DWORD WaitBoth(DWORD ms) {
        HANDLE both[] = {ov.hEvent, stop};
        return WaitForMultipleObjects(2, both, FALSE, ms);
    }

    OVERLAPPED ov{};
    HANDLE stop = nullptr;
    DWORD events = 0xFFFF;
};

TEST_F(OverlappedWait, PendsUntilABytesArrivesAndCompletesOnItsEvent) {
    Pend();
    EXPECT_EQ(WaitBoth(30), WAIT_TIMEOUT);
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    pty.write({7});
    ASSERT_EQ(WaitBoth(5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &n, FALSE));
    EXPECT_EQ(events, EV_RXCHAR);
    // The next wait pends again: the byte was reported.
    Pend();
}

TEST_F(OverlappedWait, AnEventAlreadyThereCompletesAtOnce) {
    pty.write({7});
    ASSERT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);
    // Until the wait sees the byte the port has not read it: the first wait may pend.
    if (!WaitCommEvent(h, &events, &ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitBoth(5000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(events, EV_RXCHAR);
    pty.write({8});
    // Now the port has looked at the device; wait for the byte with a blocking wait, then a
    // second overlapped one finds nothing new and pends, so the event was reset.
    DWORD more = 0;
    ASSERT_TRUE(WaitCommEvent(h, &more, nullptr));
    Pend();
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);
}

TEST_F(OverlappedWait, TheStopEventEndsTheWaitAndClearingTheMaskCompletesIt) {
    Pend();
    std::thread stopper([this] { SetEvent(stop); });
    EXPECT_EQ(WaitBoth(5000), WAIT_OBJECT_0 + 1);
    stopper.join();
    ASSERT_TRUE(SetCommMask(h, 0));
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &n, FALSE));
    EXPECT_EQ(events, 0u);
}

TEST_F(OverlappedWait, ClosingTheHandleAbortsIt) {
    Pend();
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ov.Internal, ERROR_OPERATION_ABORTED);
}

TEST_F(OverlappedWait, AHangUpFailsItWithTheDeviceAndReason) {
    Pend();
    pty.hangUp();
    ASSERT_EQ(WaitBoth(5000), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    EXPECT_EQ(winapi::ErrorText(GetLastError()), pty.slave() + ": " + std::strerror(EIO));
}

TEST_F(OverlappedWait, OneWaitAtATime) {
    Pend();
    OVERLAPPED second{};
    second.hEvent = stop;
    DWORD other = 0;
    EXPECT_FALSE(WaitCommEvent(h, &other, &second));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Waited for with GetOverlappedResult alone, the first still completes.
    pty.write({1});
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
    EXPECT_EQ(events, EV_RXCHAR);
}

TEST(WaitForMultipleObjects, TheFirstSetEventAndItsRefusals) {
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE both[] = {manual, automatic};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);
    SetEvent(automatic);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    // The auto-reset event's signal was taken.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    std::thread setter([&] { SetEvent(manual); });
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);

    HANDLE bad[] = {manual, reinterpret_cast<HANDLE>(0x7)};
    EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST_F(PtyPort, APseudoTerminalActsAsAReadyNullModem) {
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(h, &status));
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON);
    for (DWORD f : {SETRTS, CLRRTS, SETDTR, CLRDTR}) EXPECT_TRUE(EscapeCommFunction(h, f)) << f;
    EXPECT_TRUE(SetCommBreak(h));
    EXPECT_TRUE(ClearCommBreak(h));
}

TEST_F(PtyPort, OpenIsExclusiveUntilClosed) {
    HANDLE second = OpenCom("COM3");
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(winapi::ErrorText(GetLastError()), pty.slave() + ": " + InUse);
    ASSERT_TRUE(CloseHandle(h));
    h = OpenCom("COM3");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
}

// The terminal's exclusive flag outlives a close while the far side stays open, and root
// passes it unseen: read the flag itself after the close, with the master still open.
TEST_F(PtyPort, CloseLeavesTheTerminalOpenToOthers) {
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    int fd = open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    int exclusive = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0) << std::strerror(errno);
    EXPECT_EQ(exclusive, 0);
    close(fd);
}

// A name that leads to something else than a serial port says what to name instead.
TEST(DeviceMap, NamesThatAreNoSerialPortSayWhatToName) {
    const h8test::TempDir tmp("winapi-notty");
    const std::string text = tmp.write("regular.txt", "not a port\n");
    for (const std::string& path : {text, std::string("/dev/null")}) {
        setenv("COM4", path.c_str(), 1);
        EXPECT_EQ(OpenCom("COM4"), INVALID_HANDLE_VALUE) << path;
        EXPECT_EQ(winapi::ErrorText(GetLastError()), path + ": " + NotASerialPort) << path;
    }
    unsetenv("COM4");
}

// The line's modes from before the open come back when the port closes, whatever the
// program set meanwhile: a terminal is not left raw. A pty keeps the rate and frame that
// the port set, by which its far side still decodes the last bytes sent.
TEST(PtySettings, TheSettingsFoundAtOpenComeBackAtClose) {
    struct Case {
        const char* what;
        std::function<void(termios&)> set;
    } cases[] = {
        {"a terminal's cooked mode at 4800 bit/s",
         [](termios& t) {
             t.c_iflag = ICRNL | IXON;
             t.c_oflag = OPOST | ONLCR;
             t.c_lflag = ISIG | ICANON | ECHO | ECHOE | IEXTEN;
             t.c_cc[VMIN] = 1;
             cfsetspeed(&t, B4800);
         }},
        {"raw at 115200 bit/s with two stop bits",
         [](termios& t) {
             cfmakeraw(&t);
             t.c_cflag |= CSTOPB | CLOCAL;
             cfsetspeed(&t, B115200);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        termios before{};
        ASSERT_EQ(tcgetattr(pty.master(), &before), 0);
        c.set(before);
        ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &before), 0);
        ASSERT_EQ(tcgetattr(pty.master(), &before), 0); // as the driver keeps them
        setenv("COM3", pty.slave().c_str(), 1);
        HANDLE h = OpenCom("COM3");
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << winapi::ErrorText(GetLastError());
        DCB dcb{};
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb = LineDcb(kLines[1], dcb);
        ASSERT_TRUE(SetCommState(h, &dcb));
        DWORD written = 0;
        OVERLAPPED ov{};
        ASSERT_TRUE(WriteFile(h, "x", 1, &written, &ov));
        EXPECT_EQ(pty.read(1), (std::vector<uint8_t>{'x'}));
        termios during{};
        ASSERT_EQ(tcgetattr(pty.master(), &during), 0);
        // The port ran with its own settings meanwhile.
        EXPECT_FALSE(during.c_lflag == before.c_lflag && during.c_cflag == before.c_cflag);
        ASSERT_TRUE(CloseHandle(h));
        termios after{};
        ASSERT_EQ(tcgetattr(pty.master(), &after), 0);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
        EXPECT_EQ(after.c_cflag, during.c_cflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&during));
    }
}

TEST(DeviceMap, NamesOutsideTheMapAndMissingDevices) {
    setenv("COM4", "/nonexistent/ttyX", 1);
    setenv("COM12", "/nonexistent/ttyY", 1);
    setenv("COM255", "/nonexistent/ttyZ", 1);
    unsetenv("COM9");
    const std::string missing = std::strerror(ENOENT);
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"COM:", "COM:: " + missing},
        {"COM0", "COM0: " + missing},
        {"COM01", "COM01: " + missing},
        {"COM256", "COM256: " + missing},
        {"COM1x", "COM1x: " + missing},
        {"\\\\.\\COM0", "\\\\.\\COM0: " + missing},
        {"\\\\?\\COM4", "\\\\?\\COM4: " + missing},
        {"LPT1", "LPT1: " + missing},
        {"COM4", "/nonexistent/ttyX: " + missing},
        {"\\\\.\\COM4", "/nonexistent/ttyX: " + missing},
        {"COM12", "/nonexistent/ttyY: " + missing},
        {"\\\\.\\COM12", "/nonexistent/ttyY: " + missing},
        {"COM255", "/nonexistent/ttyZ: " + missing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenCom(c.name), INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.name;
        EXPECT_EQ(winapi::ErrorText(GetLastError()), c.text);
    }
    // Unmapped, COMn is the n-th on-board port; whatever happens, that is the device tried.
    if (access("/dev/ttyS8", F_OK) != 0) {
        EXPECT_EQ(OpenCom("COM9"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(winapi::ErrorText(GetLastError()).rfind("/dev/ttyS8: ", 0), 0u);
    }
}

// Ports from COM10 on, in both spellings, reach the device their variable names.
TEST(DeviceMap, TwoDigitPortsOpenTheirDevice) {
    for (const char* name : {"COM10", "\\\\.\\COM10", "\\\\.\\COM3"}) {
        SCOPED_TRACE(name);
        Pty pty;
        setenv("COM10", pty.slave().c_str(), 1);
        setenv("COM3", pty.slave().c_str(), 1);
        HANDLE h = OpenCom(name);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << winapi::ErrorText(GetLastError());
        OVERLAPPED ov{};
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, "\x5A", 1, &written, &ov));
        EXPECT_EQ(pty.read(1), std::vector<unsigned char>{0x5A});
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST(ErrorText, CodesWithoutAnErrnoGetTheLayersOwnText) {
    SetLastError(ERROR_INVALID_PARAMETER);
    EXPECT_EQ(winapi::ErrorText(GetLastError()), "The parameter is incorrect.");
    EXPECT_EQ(winapi::ErrorText(ERROR_IO_PENDING), "Overlapped I/O operation is in progress.");
    EXPECT_EQ(winapi::ErrorText(123456), "Error 123456");
}

} // namespace

// What was written to a pty is on the far side's input already; neither a purge of the
// output nor the close may take back what the far side has not read yet (the end byte of a
// transfer).
TEST_F(PtyPort, WrittenBytesSurviveAnOutputPurgeAndTheClose) {
    const std::vector<unsigned char> out = {0x55, 0xAA, 0x01};
    DWORD written = 0;
    OVERLAPPED ov{};
    ASSERT_TRUE(WriteFile(h, out.data(), 2, &written, &ov));
    ASSERT_TRUE(PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR));
    EXPECT_EQ(pty.read(2), (std::vector<unsigned char>{0x55, 0xAA}));
    ASSERT_TRUE(WriteFile(h, out.data() + 2, 1, &written, &ov));
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(pty.read(1), std::vector<unsigned char>{0x01});
}
