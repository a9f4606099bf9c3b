// One transfer of h8prog-cli in this process, over a virtual line whose far end the test plays:
// a board whose CTS stays off gets nothing, and the window's message says why.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/Transfer.h"
#include "support/TempDir.h"
#include "winapi/testing/VirtualLine.h"

namespace {

TEST(Transfer, CtsHeldEndsWith1AndTheWindowsMessage) {
    winapi::VirtualLine line("cli-cts");
    line.setCts(false);
    ::setenv("COM1", line.device().c_str(), 1);
    const h8test::TempDir dir("h8cli-cts");
    const std::string file = dir.write("a.mot", "S104000011EA\n");
    cli::Options options;
    options.file = file;
    options.ports = {"1"};
    // The window ends the transfer after a second of bytes held back, before the time-out.
    options.timeoutSeconds = 3;
    std::FILE* out = std::tmpfile();
    testing::internal::CaptureStderr();
    const cli::Outcome outcome = cli::RunTransfer(options, "1", "", Progress::Mode::Lines, out);
    const std::string err = testing::internal::GetCapturedStderr();
    std::fclose(out);
    EXPECT_EQ(outcome.exit, 1) << err;
    EXPECT_EQ(err, "CTS信号がオフのため、送信できません。\n"
                   "CTSを接続するか、ボードのコネクタでRTSとCTSを結線してください。\nターゲットリセット\n");
    EXPECT_TRUE(line.take().empty()) << "bytes left while CTS was off";
}

} // namespace
