// The host-side line trace on a pseudo-terminal: the lines a port's life writes, their
// format, a trace that cannot start, and lines written from two threads at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/Pty.h"
#include "winapi/Errors.h"
#include "winapi/LineTrace.h"
#include "winapi/Windows.h"

namespace {

using h8test::Pty;

struct TraceLine {
    long long us;
    std::string kind, fields;
};

// Each line is TIME KIND[ FIELDS]: decimal microseconds, a lower-case kind, the fields.
std::vector<TraceLine> ReadTrace(const std::string& path) {
    std::ifstream in(path);
    std::vector<TraceLine> lines;
    for (std::string text; std::getline(in, text);) {
        const std::size_t time = text.find(' ');
        const std::size_t kind = text.find(' ', time + 1);
        const bool wellFormed =
            time != std::string::npos && time > 0 && text.find_first_not_of("0123456789") == time &&
            text.find_first_not_of("abcdefghijklmnopqrstuvwxyz", time + 1) == kind && kind != time + 1;
        EXPECT_TRUE(wellFormed) << text;
        if (!wellFormed) continue;
        lines.push_back({std::stoll(text.substr(0, time)), text.substr(time + 1, kind - time - 1),
                         kind == std::string::npos ? "" : text.substr(kind + 1)});
    }
    return lines;
}

class LineTrace : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("COM4", pty.slave().c_str(), 1);
        path = ::testing::TempDir() + "linetrace-" + std::to_string(getpid()) + ".txt";
    }
    void TearDown() override {
        StopLineTrace();
        std::remove(path.c_str());
    }
    HANDLE Open() {
        HANDLE h = CreateFileA("COM4", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << winapi::ErrorText(GetLastError());
        COMMTIMEOUTS t{MAXDWORD, 0, 1000, 0, 1000};
        EXPECT_TRUE(SetCommTimeouts(h, &t));
        return h;
    }
    static void SetRate(HANDLE h, DWORD rate) {
        DCB dcb;
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb.BaudRate = rate;
        ASSERT_TRUE(SetCommState(h, &dcb));
    }
    static void Write(HANDLE h, const std::vector<BYTE>& bytes) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
    }

    Pty pty;
    std::string path;
};

TEST_F(LineTrace, APortsLifeWritesOneLinePerEventInOrder) {
    ASSERT_TRUE(StartLineTrace(path, nullptr));
    HANDLE h = Open();
    SetRate(h, 19200);
    Write(h, {0x00, 0x55, 0xAA, 0x0F});
    EXPECT_EQ(pty.read(4).size(), 4u);
    pty.write({0xE0, 0x01});
    BYTE got[8] = {};
    DWORD count = 0;
    ASSERT_TRUE(ReadFile(h, got, sizeof got, &count, nullptr));
    ASSERT_EQ(count, 2u);
    // Nothing to read: no line.
    COMMTIMEOUTS atOnce{MAXDWORD, 0, 0, 0, 1000};
    ASSERT_TRUE(SetCommTimeouts(h, &atOnce));
    ASSERT_TRUE(ReadFile(h, got, sizeof got, &count, nullptr));
    ASSERT_EQ(count, 0u);
    SetRate(h, 19200); // the same rate again: no line
    SetRate(h, 38400);
    Write(h, {0x53});
    ASSERT_TRUE(CloseHandle(h));
    StopLineTrace();
    // A port opened after the trace stopped writes nothing.
    h = Open();
    SetRate(h, 9600);
    ASSERT_TRUE(CloseHandle(h));

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"open", pty.slave() + " 19200"}, {"tx", "00 55 AA 0F"}, {"rx", "E0 01"},
        {"open", pty.slave() + " 38400"}, {"tx", "53"},          {"close", ""},
    };
    std::vector<TraceLine> lines = ReadTrace(path);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].kind, expected[i].first);
        EXPECT_EQ(lines[i].fields, expected[i].second);
        if (i > 0) {
            EXPECT_GE(lines[i].us, lines[i - 1].us);
        }
    }
}

TEST_F(LineTrace, AFileThatCannotBeCreatedIsRefusedWithItsReason) {
    const std::string missing =
        ::testing::TempDir() + "no-such-folder-" + std::to_string(getpid()) + "/t.txt";
    std::string error;
    EXPECT_FALSE(StartLineTrace(missing, &error));
    EXPECT_EQ(error, missing + ": No such file or directory");
}

// The send thread writes while the event thread reads: every line stays whole.
TEST_F(LineTrace, LinesFromTwoThreadsAtOnceStayWhole) {
    ASSERT_TRUE(StartLineTrace(path, nullptr));
    HANDLE h = Open();
    constexpr int kRounds = 200;
    std::thread sender([&] {
        for (int i = 0; i < kRounds; ++i) Write(h, {0x11, 0x22, 0x33});
    });
    std::thread farEnd([&] { EXPECT_EQ(pty.read(3 * kRounds).size(), 3u * kRounds); });
    std::size_t received = 0;
    for (int i = 0; i < kRounds; ++i) {
        pty.write({0x44, 0x55});
        BYTE got[2];
        DWORD count = 0;
        while (count < 2) {
            DWORD n = 0;
            ASSERT_TRUE(ReadFile(h, got, 2 - count, &n, nullptr));
            count += n;
        }
        received += count;
    }
    sender.join();
    farEnd.join();
    ASSERT_TRUE(CloseHandle(h));
    StopLineTrace();
    std::size_t tx = 0, rx = 0;
    for (const TraceLine& line : ReadTrace(path)) {
        if (line.kind == "tx") {
            EXPECT_EQ(line.fields, "11 22 33");
            ++tx;
        } else if (line.kind == "rx") {
            EXPECT_TRUE(line.fields == "44 55" || line.fields == "44" || line.fields == "55") << line.fields;
            rx += (line.fields.size() + 1) / 3;
        }
    }
    EXPECT_EQ(tx, std::size_t{kRounds});
    EXPECT_EQ(rx, received);
}

} // namespace
