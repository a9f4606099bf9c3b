// The component on a real termios device: a pseudo-terminal pair.
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>

#include "ComxSupport.h"
#include "support/Pty.h"

namespace {

using h8test::Pty;

class ComxPty : public ComxTest {
protected:
    void SetUp() override {
        ComxTest::SetUp();
        setenv("COM2", pty.slave().c_str(), 1);
        comx.Port = 2;
    }
    Pty pty;
};

TEST_F(ComxPty, SettingsBytesAndReopeningAtAnotherRate) {
    comx.BaudRateStd = cbr19200;
    std::promise<std::string> answer;
    sink.onReceive = [&](TComx& port, DWORD size) {
        std::string bytes(size, '\0');
        bytes.resize(port.Read(bytes.data(), size));
        port.Puts(bytes + "!");
        if (bytes.find('.') != std::string::npos) answer.set_value(bytes);
    };
    Bind(true, false, false);
    comx.Open();
    termios t{};
    tcgetattr(pty.master(), &t);
    EXPECT_EQ(cfgetospeed(&t), speed_t{B19200});
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(t.c_cflag & CSTOPB);

    comx.Putch('\x55');
    EXPECT_EQ(pty.read(1), (std::vector<unsigned char>{0x55}));
    pty.write({'h', 'i', '.'});
    auto got = answer.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::string echoed = got.get();
    std::vector<unsigned char> back = pty.read(echoed.size() + 1);
    EXPECT_EQ(std::string(back.begin(), back.end()), echoed + "!");

    comx.Close();
    comx.BaudRate = 0;
    comx.BaudRateStd = cbr38400;
    comx.Open();
    tcgetattr(pty.master(), &t);
    EXPECT_EQ(cfgetospeed(&t), speed_t{B38400});
}

// The threads of an open port run on the CPU of the thread that opened it, which stays there
// while the port is open, also across a close and reopen; after the last Close that thread
// has its own CPU set back.
TEST_F(ComxPty, ThePortsThreadsShareTheOpenersCpuUntilTheLastClose) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "a single CPU: nothing to place";
    auto current = [] {
        cpu_set_t s;
        CPU_ZERO(&s);
        sched_getaffinity(0, sizeof s, &s);
        return s;
    };
    std::promise<cpu_set_t> eventThread;
    bool told = false;
    sink.onReceive = [&](TComx& port, DWORD size) {
        std::string bytes(size, '\0');
        port.Read(bytes.data(), size);
        if (!told) eventThread.set_value(current());
        told = true;
    };
    Bind(true, false, false);
    comx.Open();
    comx.Close();
    comx.Open();
    const cpu_set_t opener = current();
    EXPECT_EQ(CPU_COUNT(&opener), 1);
    pty.write({'x'});
    auto seen = eventThread.get_future();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const cpu_set_t onEventThread = seen.get();
    EXPECT_TRUE(CPU_EQUAL(&onEventThread, &opener));
    comx.Close();
    const cpu_set_t after = current();
    EXPECT_TRUE(CPU_EQUAL(&after, &before));
}

TEST_F(ComxPty, ASecondOpenOfTheDeviceNamesItAndWhy) {
    comx.Open();
    TComx other(nullptr);
    other.Port = 2;
    try {
        other.Open();
        FAIL() << "the device was opened twice";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Message(), pty.slave() +
                                   ": in use by another program (a terminal program, ModemManager, another "
                                   "h8prog): close it, then try again");
    }
}

TEST_F(ComxPty, AFrameTheDeviceCannotTakeFailsOpenAndLeavesItFree) {
    comx.ByteSize = cbs4; // no UART sends 4-bit frames
    try {
        comx.Open();
        ADD_FAILURE() << "Open did not raise";
    } catch (const ECommError& e) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(e.Message(), winapi::ErrorText(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(comx.IsOpen());
    comx.ByteSize = cbs8;
    EXPECT_NO_THROW(comx.Open());
}

class Lost : public TObject {
public:
    void Told(TObject*, const AnsiString& reason) { reasons.push_back(reason); }
    std::vector<std::string> reasons;
};

// A simulator that ends and starts again on the same link path (a new pseudo-terminal
// behind it), as an adapter pulled out and plugged back: the loss is told with the name the
// user gave, and after Close the same name opens the new device.
TEST_F(ComxPty, ALinkToARestartedDeviceOpensAfreshAfterTheLoss) {
    const std::string link = ::testing::TempDir() + "comx-link-" + std::to_string(getpid());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(pty.slave(), link);
    setenv("COM2", link.c_str(), 1);
    Lost lost;
    comx.OnLineLost = TLineLostEvent(&lost, &Lost::Told);
    comx.Open();
    pty.hangUp();
    ASSERT_TRUE(RunQueuedUntil([&] { return !lost.reasons.empty(); }));
    EXPECT_EQ(lost.reasons, (std::vector<std::string>{link + ": " + std::strerror(EIO)}));
    comx.Close();

    Pty again;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(again.slave(), link);
    comx.Open();
    comx.Putch('\x55');
    EXPECT_EQ(again.read(1), (std::vector<unsigned char>{0x55}));
    comx.Close();
    std::filesystem::remove(link);
    EXPECT_EQ(lost.reasons.size(), 1u);
}

} // namespace
