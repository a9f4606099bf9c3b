// Which texts the installed fonts can draw, on a system whose only fonts are Latin ones
// (the font system's configuration is set by the test's environment).
#include <gtest/gtest.h>

#include "vcl/Controls.h"

namespace {

TEST(FontCover, LatinFontsAloneLeaveJapaneseTextsUndrawn) {
    const struct {
        const char* text;
        bool covered;
    } cases[] = {
        {"Com1 H8/3664 (*.mot)", true},  {"転送", false}, {"ﾌｫｰﾏｯﾄ", false}, // half-width katakana
        {"Com1 ポート", false},                                              // one word missing is enough
        {"Sﾌｫｰﾏｯﾄ(*.mot)|*.mot", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FontsCover(c.text), c.covered) << c.text;
}

} // namespace
