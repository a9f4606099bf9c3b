// The window program itself, started as a user starts it (Qt's offscreen platform for a
// screen).
#include <gtest/gtest.h>

#include <chrono>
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

} // namespace
