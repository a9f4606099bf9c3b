// The window program itself, started as a user starts it (Qt's offscreen platform for a
// screen).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/Child.h"

namespace {

// Without a Japanese font every text of the window is empty boxes: the program says why on
// standard error, naming the package that brings one, and the window opens all the same.
TEST(Program, WithoutAJapaneseFontNamesThePackageToInstall) {
    h8test::Child h8prog({H8PROG}, {"QT_QPA_PLATFORM=offscreen", "FONTCONFIG_FILE=" LATIN_ONLY_FONTS});
    const std::string advice = "install a Japanese font: sudo apt install fonts-ipafont-gothic";
    const bool said =
        h8test::Child::pumpUntil({&h8prog}, h8test::Clock::now() + std::chrono::seconds(60),
                                 [&] { return h8prog.err().find(advice) != std::string::npos; });
    EXPECT_TRUE(said) << h8test::describe(h8prog);
    EXPECT_TRUE(h8prog.running()) << h8test::describe(h8prog);
}

// SIGTERM, SIGINT and SIGHUP end the window program as closing its window does: promptly, by
// its own exit with 128 + the signal's number, not killed by the signal. The font advice is
// its first word, said once its start (signals included) is done.
TEST(Program, EndSignalsEndItAsClosingTheWindowDoes) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        h8test::Child h8prog({H8PROG}, {"QT_QPA_PLATFORM=offscreen", "FONTCONFIG_FILE=" LATIN_ONLY_FONTS});
        const bool started =
            h8test::Child::pumpUntil({&h8prog}, h8test::Clock::now() + std::chrono::seconds(60),
                                     [&] { return h8prog.err().find("font") != std::string::npos; });
        ASSERT_TRUE(started && h8prog.running()) << h8test::describe(h8prog);
        const auto sent = h8test::Clock::now();
        h8prog.signal(sig);
        ASSERT_TRUE(h8prog.wait(sent + std::chrono::seconds(10))) << h8test::describe(h8prog);
        EXPECT_LT(h8test::Clock::now() - sent, std::chrono::seconds(5));
        EXPECT_TRUE(h8prog.exitedNormally()) << h8test::describe(h8prog);
        EXPECT_EQ(h8prog.status(), 128 + sig) << h8test::describe(h8prog);
    }
}

} // namespace
