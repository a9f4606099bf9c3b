// Formatting, component ownership, object-bound handlers and text lines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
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

    // Nothing here may wait: a FIFO without a writer, a device without an end.
    const std::string fifo = dir + "/fifo.mot";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = tmp.write("large.mot", "");
    ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(TStrings::MaxFileBytes + 1)), 0);
    struct Case {
        std::string name, reason;
    };
    const Case failures[] = {
        {dir + "/missing.mot", "ファイルがありません"},
        {dir, "通常のファイルではありません（フォルダ）"},
        {fifo, "通常のファイルではありません（名前付きパイプ）"},
        {"/dev/zero", "通常のファイルではありません（デバイス）"},
        {large, "ファイルが大きすぎます（上限 64 MiB）"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        try {
            lines.LoadFromFile(f.name);
            ADD_FAILURE() << f.name << " loaded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "ファイル \"" + f.name + "\" を開けません。\r\n" + f.reason + "。");
        }
        EXPECT_EQ(lines.Count, 2) << "a failed load keeps the lines";
    }
}

TEST(TextLines, LoadFromFileLetsEachLineBeCheckedAsItIsRead) {
    const h8test::TempDir tmp("vcl-lines");
    // The CR ends the first read of 64 KiB, its LF begins the second: still one break.
    const std::string longLine(65535, 'A');
    const std::string file = tmp.write("a.mot", "\xEF\xBB\xBF"
                                                "a\n" +
                                                    longLine + "\r\nbad\nnot read\n");

    Lines lines;
    std::vector<std::string> seen;
    lines.LoadFromFile(file, [&seen](const std::string& bytes, int index) {
        EXPECT_EQ(index, static_cast<int>(seen.size()));
        seen.push_back(bytes);
        return bytes != "bad";
    });
    const std::vector<std::string> upToBad{"a", longLine, "bad"};
    EXPECT_EQ(seen, upToBad);
    EXPECT_EQ(All(lines), upToBad);

    lines.LoadFromFile(file);
    EXPECT_EQ(All(lines), (std::vector<std::string>{"a", longLine, "bad", "not read"}));
}

} // namespace
