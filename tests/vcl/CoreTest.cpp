// Formatting, component ownership, object-bound handlers and text lines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/TempDir.h"
#include "vcl/Classes.h"
#include "vcl/SysUtils.h"

namespace {

TEST(Formatting, IntToHexPadsAndNeverTruncates) {
    struct Case {
        unsigned long long value;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {0x0, 4, "0000"},      {0x1A, 4, "001A"},
        {0xabc, 2, "ABC"},     {0x8000, 4, "8000"},
        {0x12345, 4, "12345"}, {0xFF, 2, "FF"},
        {0x7, 1, "7"},         {0x5, 0, "5"},
        {0x46, 2, "46"},       {0xFFFFFFFFFFFFFFFFull, 4, "FFFFFFFFFFFFFFFF"},
        {0x1, 8, "00000001"},
    };
    for (const auto& c : cases) EXPECT_EQ(IntToHex(c.value, c.digits), c.text) << c.value << "/" << c.digits;
}

TEST(Formatting, IntToStrIsPlainDecimal) {
    struct Case {
        long long value;
        const char* text;
    };
    const Case cases[] = {{0, "0"}, {101, "101"}, {-12, "-12"}, {4294967296LL, "4294967296"}};
    for (const auto& c : cases) EXPECT_EQ(IntToStr(c.value), c.text);
}

// Records destruction order.
struct Tracked : TComponent {
    Tracked(TComponent* owner, std::vector<int>& log, int id) : TComponent(owner), log_(log), id_(id) {}
    ~Tracked() override { log_.push_back(id_); }
    std::vector<int>& log_;
    int id_;
};

TEST(Ownership, OwnerDestroysLastCreatedFirstAndForgetsEarlyDeletes) {
    std::vector<int> log;
    auto* root = new Tracked(nullptr, log, 0);
    auto* a = new Tracked(root, log, 1);
    new Tracked(a, log, 11);
    auto* b = new Tracked(root, log, 2);
    new Tracked(root, log, 3);
    delete b; // leaves the owner's list; the owner must not destroy it again
    EXPECT_EQ(root->ComponentCount(), 2);
    EXPECT_EQ(a->Owner(), root);
    delete root;
    EXPECT_EQ(log, (std::vector<int>{2, 0, 3, 1, 11}));
}

struct Target {
    int calls = 0;
    int last = 0;
    int Add(int x) {
        ++calls;
        last = x;
        return x + 1;
    }
    int Other(int x) { return x; }
};

TEST(Closures, BindCallCompare) {
    Target t, u;
    TClosure<int(int)> none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none(5), 0); // unassigned: nothing runs

    auto bound = Bind(&t, &Target::Add);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound(41), 42);
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(t.last, 41);
    EXPECT_EQ(bound.Object(), &t);

    EXPECT_TRUE(bound == TClosure<int(int)>(&t, &Target::Add));
    EXPECT_FALSE(bound == Bind(&u, &Target::Add));
    EXPECT_FALSE(bound == Bind(&t, &Target::Other));
    EXPECT_FALSE(bound == none);
}

// A list that is not on a screen, to test the lines alone.
struct Lines : TStrings {
    int changes = 0;
    void Changed(int) override { ++changes; }
};

std::vector<std::string> All(const TStrings& s) {
    std::vector<std::string> v;
    for (int i = 0; i < s.Count; ++i) v.push_back(s[i]);
    return v;
}

TEST(TextLines, BreaksAndEncodings) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"no break", "S1", {"S1"}},
        {"LF", "a\nb", {"a", "b"}},
        {"CRLF", "a\r\nb\r\n", {"a", "b"}},
        {"CR", "a\rb\r", {"a", "b"}},
        {"mixed", "a\r\n\rb\nc", {"a", "", "b", "c"}},
        {"trailing break closes the line", "a\nb\n", {"a", "b"}},
        {"empty middle line", "a\n\nb", {"a", "", "b"}},
        {"only a break", "\n", {""}},
        {"two breaks", "\r\n\r\n", {"", ""}},
        {"UTF-8 kept", "不正ｱﾄﾞﾚｽ\n", {"不正ｱﾄﾞﾚｽ"}},
        {"byte-order mark dropped", "\xEF\xBB\xBFS0\n", {"S0"}},
        {"Shift-JIS decoded", "\x8a\x4a\x82\xad\r\n\xbe\xdd\xc0\xb0", {"開く", "ｾﾝﾀｰ"}},
        {"byte that is no Shift-JIS marked", "S1\xff\n", {"S1\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) {
        Lines lines;
        lines.SetTextBytes(c.bytes);
        EXPECT_EQ(All(lines), c.lines) << c.name;
    }
}

TEST(TextLines, AddClearIndex) {
    Lines lines;
    EXPECT_EQ(lines.Add("x"), 0);
    EXPECT_EQ(lines.Add(""), 1);
    EXPECT_EQ(lines.Count, 2);
    EXPECT_EQ(lines[1], "");
    EXPECT_THROW(lines[2], std::out_of_range);
    EXPECT_THROW(lines[-1], std::out_of_range);
    lines.Clear();
    EXPECT_EQ(lines.Count, 0);
    EXPECT_EQ(lines.changes, 3);
}

TEST(TextLines, LoadFromFileReadsAndFailsWithTheReason) {
    const h8test::TempDir tmp("vcl-lines");
    const std::string dir = tmp.path();
    const std::string file = tmp.write("a.mot", "S00600004844521B\r\nS9030000FC\r\n");

    Lines lines;
    lines.LoadFromFile(file);
    EXPECT_EQ(All(lines), (std::vector<std::string>{"S00600004844521B", "S9030000FC"}));

    struct Case {
        std::string name;
        int error;
    };
    const Case failures[] = {{std::string(dir) + "/missing.mot", ENOENT}, {dir, EISDIR}};
    for (const auto& f : failures) {
        try {
            lines.LoadFromFile(f.name);
            ADD_FAILURE() << f.name << " loaded";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find("\"" + f.name + "\""), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(std::strerror(f.error)), std::string::npos) << e.Message();
        }
        EXPECT_EQ(lines.Count, 2) << "a failed load keeps the lines";
    }
}

} // namespace
