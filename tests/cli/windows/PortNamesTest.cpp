// What --port takes on Windows, and --list-ports there.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/Ports.h"

namespace {

TEST(WindowsPortNames, ComPortsAreTakenAndOtherNamesRefused) {
    const struct {
        const char* port;
        bool taken;
    } cases[] = {
        {"1", true},
        {"2", true},
        {"COM1", true},
        {"COM9", true},
        {"COM10", true},
        {"COM255", true},
        {"com3", true},
        {"Com12", true},
        {"COM0", false},
        {"COM01", false},
        {"COM256", false},
        {"COM", false},
        {"COM1x", false},
        {"LPT1", false},
        {"3", false},
        {"/dev/ttyS0", false},
        {"\\\\.\\COM3", false},
        {"COM1:", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const cli::Parsed p = cli::ParseArgs({"--port", c.port, "a.mot"});
        EXPECT_EQ(bool(p.options), c.taken) << p.error;
        if (p.options) {
            EXPECT_EQ(p.options->ports, std::vector<std::string>{c.port});
        } else {
            EXPECT_EQ(p.error,
                      std::string("--port ") + c.port + ": not 1, 2 or a port name (COM1 to COM255)");
        }
    }
    EXPECT_EQ(cli::TraceFileFor("t.txt", "COM12"), "t.txt.COM12");
    EXPECT_NE(cli::HelpText().find("--port 1|2|COMn"), std::string::npos);
}

// The run's Wine prefix maps COM1 and COM2 (tests/wine/run), which Windows then lists.
TEST(WindowsListPorts, ShowsThePortsWindowsKnowsInOrder) {
    std::ostringstream out;
    cli::ListPorts(out);
    const std::string text = out.str();
    const auto com1 = text.find("COM1");
    const auto com2 = text.find("COM2");
    ASSERT_NE(com1, std::string::npos) << text;
    ASSERT_NE(com2, std::string::npos) << text;
    EXPECT_LT(com1, com2);
    EXPECT_EQ(text.back(), '\n');
}

} // namespace
