// The S-record loader: digit values, addresses, record decoding into the image, the
// out-of-range list, and what a whole load leaves for the transfer.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/FormFixture.h"

namespace {

struct DigitCase {
    unsigned c;
    std::int32_t value;
};

TEST(HexDigit, TakesEveryCharacterByTheSameRule) {
    const DigitCase cases[] = {
        {'0', 0},  {'9', 9},  {'A', 10},  {'F', 15},  {'G', 16}, {'a', 10},   {'b', 11},
        {'f', 15}, {'g', 48}, {' ', -16}, {'!', -15}, {'@', 16}, {0xFF, 200}, {0x00, -48},
    };
    for (const auto& c : cases) EXPECT_EQ(HexDigit(c.c), c.value) << "character " << c.c;
}

struct AddrCase {
    const char* text;
    int digits;
    std::uint32_t value;
};

TEST(HexAddr, CombinesDigitsWithSpillOver) {
    const AddrCase cases[] = {
        {"7FFF", 4, 0x7FFF},         {"0000", 4, 0x0000},         {"a000", 4, 0xA000},
        {"000a", 4, 0x000A},         {"7fFf", 4, 0x7FFF},         {"abcdef", 6, 0xABCDEF},
        {"g000", 4, 0x30000},    // 'g' is 48: spills into the digit above
        {"0-00", 4, 0xFFFFFD00}, // '-' is -3: every bit above its place set
        {"010000", 6, 0x10000},      {"FFFFFF", 6, 0xFFFFFF},     {"00000100", 8, 0x100},
        {"89ABCDEF", 8, 0x89ABCDEF}, {"H0000001", 8, 0x10000001}, // 17 << 28: the bit shifted out is lost
    };
    for (const auto& c : cases) {
        const std::uint32_t got = c.digits == 4   ? HexAddr4(c.text)
                                  : c.digits == 6 ? HexAddr6(c.text)
                                                  : HexAddr8(c.text);
        EXPECT_EQ(got, c.value) << c.text;
    }
}

// One row: lines decoded in order from an erased image, the bytes that end up different
// from the erased image, the running maximum, and the out-of-range list.
struct DecodeCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
    std::uint32_t end;
    std::vector<std::string> listed;
};

const std::vector<DecodeCase> kDecodeCases = {
    {"S1 stores C-3 bytes", {"S1060100A1B2C3FF"}, {{0x100, 0xA1}, {0x101, 0xB2}, {0x102, 0xC3}}, 0x102, {}},
    {"checksum never tested", {"S1060100A1B2C300"}, {{0x100, 0xA1}, {0x101, 0xB2}, {0x102, 0xC3}}, 0x102, {}},
    {"only the second character decides",
     {"X1060100A1B2C3FF"},
     {{0x100, 0xA1}, {0x101, 0xB2}, {0x102, 0xC3}},
     0x102,
     {}},
    {"S2 stores C-4 bytes", {"S207000100A1B2C3FF"}, {{0x100, 0xA1}, {0x101, 0xB2}, {0x102, 0xC3}}, 0x102, {}},
    {"S3 stores C-5 bytes",
     {"S30800000100A1B2C3FF"},
     {{0x100, 0xA1}, {0x101, 0xB2}, {0x102, 0xC3}},
     0x102,
     {}},
    {"other types change nothing and are never listed",
     {"S0068000414243FF", "S5038000FF", "S705800000FF", "S804800000FF", "S9038000FF", "S", ""},
     {},
     0,
     {}},
    {"count 3 stores nothing", {"S1030100FF"}, {}, 0, {}},
    {"count 3 outside is still listed", {"S1039000FF"}, {}, 0, {"9000"}},
    {"outside addresses listed in order, nothing stored",
     {"S1048000AAFF", "S20501000055FF", "S30600008000AAFF"},
     {},
     0,
     {"8000", "10000", "8000"}},
    {"S3 address 0x100 is inside", {"S30600000100AAFF"}, {{0x100, 0xAA}}, 0x100, {}},
    {"lower-case data digits", {"S1060000a00aabFF"}, {{0, 0xA0}, {1, 0x0A}, {2, 0xAB}}, 2, {}},
    {"lower-case digits decode as upper-case ones",
     {"S1060a0bc0dEfA00"},
     {{0x0A0B, 0xC0}, {0x0A0C, 0xDE}, {0x0A0D, 0xFA}},
     0x0A0D,
     {}},
    {"negative digit values", {"S1040000!0FF"}, {{0, 0x10}}, 0, {}},
    {"lower-case address digit", {"S104a00011FF"}, {}, 0, {"A000"}},
    {"negative address digit", {"S1040-0011FF"}, {}, 0, {"FFFFFD00"}},
    {"lower-case count longer than the line", {"S10a00001122FF"}, {{0, 0x11}, {1, 0x22}, {2, 0xFF}}, 2, {}},
    {"later line wins", {"S1040010AAFF", "S1040010BBFF"}, {{0x10, 0xBB}}, 0x10, {}},
    {"running maximum kept", {"S1040100AAFF", "S1040010BBFF"}, {{0x100, 0xAA}, {0x10, 0xBB}}, 0x100, {}},
    {"record past 0x7FFF stored whole and listed as 8000",
     {"S1137FF80102030405060708090A0B0C0D0E0F10FF"},
     {{0x7FF8, 0x01},
      {0x7FF9, 0x02},
      {0x7FFA, 0x03},
      {0x7FFB, 0x04},
      {0x7FFC, 0x05},
      {0x7FFD, 0x06},
      {0x7FFE, 0x07},
      {0x7FFF, 0x08},
      {0x8000, 0x09},
      {0x8001, 0x0A},
      {0x8002, 0x0B},
      {0x8003, 0x0C},
      {0x8004, 0x0D},
      {0x8005, 0x0E},
      {0x8006, 0x0F},
      {0x8007, 0x10}},
     0x8007,
     {"8000"}},
    {"record ending at 0x7FFF is not listed",
     {"S1057FFE0102FF"},
     {{0x7FFE, 0x01}, {0x7FFF, 0x02}},
     0x7FFF,
     {}},
    {"short lines without whole fields do nothing",
     {"S1", "S10", "S113", "S11301", "S1130100", "S213000100", "S31300000100", "S113900"},
     {},
     0,
     {}},
    {"short data run stops at the last whole pair",
     {"S11301001", "S113020012345"},
     {{0x200, 0x12}, {0x201, 0x34}},
     0x201,
     {}},
    {"short line with a whole outside address is listed", {"S1139000"}, {}, 0, {"9000"}},
    {"short run past 0x7FFF listed only when a byte got there",
     {"S1137FFF01", "S1137FFE0102"},
     {{0x7FFE, 0x01}, {0x7FFF, 0x02}},
     0x7FFF,
     {}},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeRecordTest : public FormTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeRecordTest, StoresAndLists) {
    const DecodeCase& c = GetParam();
    struct AtBox {
        int width;
        bool visible;
        std::vector<std::string> list;
    };
    std::vector<AtBox> atBox;
    onMessage = [&](const std::string&) {
        std::vector<std::string> list;
        for (int i = 0; i < Form1->RichEdit2->Lines->Count; ++i)
            list.push_back((*Form1->RichEdit2->Lines)[i]);
        atBox.push_back({Form1->RichEdit1->Width, Form1->RichEdit2->Visible, list});
    };

    std::uint32_t end = 0;
    for (const auto& line : c.lines) end = DecodeRecord(line, Form1->FImage, end);

    std::vector<std::uint8_t> want(65536, 0x00);
    std::fill_n(want.begin(), 0x8000, std::uint8_t{0xFF});
    for (auto [at, v] : c.bytes) want[at] = v;
    for (std::uint32_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(Form1->FImage[i], want[i]) << "offset " << std::hex << i;
    EXPECT_EQ(end, c.end);

    std::vector<std::string> listed;
    for (int i = 1; i < Form1->RichEdit2->Lines->Count; ++i) listed.push_back((*Form1->RichEdit2->Lines)[i]);
    EXPECT_EQ((*Form1->RichEdit2->Lines)[0], "不正ｱﾄﾞﾚｽ");
    EXPECT_EQ(listed, c.listed);
    if (c.listed.empty()) {
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(Form1->RichEdit1->Width, 449);
        EXPECT_FALSE(Form1->RichEdit2->Visible);
        EXPECT_EQ(FirstOutOfRange, 1);
    } else {
        // The first report narrows the text, shows the list with its line, then says so once.
        ASSERT_EQ(messages, std::vector<std::string>{"ＲＯＭ領域以外のデータです"});
        ASSERT_EQ(atBox.size(), 1u);
        EXPECT_EQ(atBox[0].width, 353);
        EXPECT_TRUE(atBox[0].visible);
        EXPECT_EQ(atBox[0].list, (std::vector<std::string>{"不正ｱﾄﾞﾚｽ", c.listed[0]}));
        EXPECT_EQ(Form1->RichEdit1->Width, 353);
        EXPECT_TRUE(Form1->RichEdit2->Visible);
        EXPECT_EQ(FirstOutOfRange, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, DecodeRecordTest, ::testing::ValuesIn(kDecodeCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// A whole load through "開く": the rounding of ImageEnd and the block count.
struct LoadCase {
    const char* name;
    std::string file;
    std::uint32_t imageEnd;
    std::uint32_t blockCount;
};

const std::vector<LoadCase> kLoadCases = {
    {"empty_file", "", 0, 0},
    {"no_data_records", "S00600004844521B\nS9030000FC\n", 0, 0},
    {"one_byte_at_0", "S104000011EA\n", 0, 0},
    {"highest_0x7F", "S104007F11FF\n", 0x80, 1},
    {"highest_0x80", "S104008011FF\n", 0x80, 1},
    {"highest_0x81", "S104008111FF\n", 0x100, 2},
    {"highest_0x7F80", "S1047F8011FF\n", 0x7F80, 255},
    {"highest_0x7F81", "S1047F8111FF\n", 0x8000, 256},
    {"highest_0x7FFF", "S1047FFF11FF\n", 0x8000, 256},
    {"tail_to_0x8007", "S1137FF80102030405060708090A0B0C0D0E0F10FF\n", 0x8080, 257},
    {"crlf_lines", "S104000011EA\r\nS104010011FF\r\n", 0x100, 2},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadTest : public FormTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, RoundsImageEndToABlock) {
    const LoadCase& c = GetParam();
    Open(WriteFile(c.file));
    ASSERT_TRUE(exceptions.empty()) << exceptions.front();
    EXPECT_EQ(ImageEnd, c.imageEnd);
    EXPECT_EQ(Form1->FBlockCount, c.blockCount);
    EXPECT_EQ(Form1->FBlockCursor, 0u);
    EXPECT_EQ(Form1->FFileLoaded, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, BlankTestLooksAtEveryByteOfTheBlock) {
    Form1->FBlockCursor = 0x100;
    EXPECT_TRUE(Form1->BlockIsBlank());
    for (int i : {0, 1, 64, 127}) {
        Form1->FImage[0x100 + i] = 0xFE;
        EXPECT_FALSE(Form1->BlockIsBlank()) << i;
        Form1->FImage[0x100 + i] = 0xFF;
    }
    // Bytes of the neighbouring blocks do not count.
    Form1->FImage[0xFF] = 0x00;
    Form1->FImage[0x180] = 0x00;
    EXPECT_TRUE(Form1->BlockIsBlank());
}

TEST_F(FormTest, CopyBlockCopiesTheBlockAtTheCursor) {
    for (int i = 0; i < 0x300; ++i) Form1->FImage[i] = static_cast<std::uint8_t>(i * 7 + 3);
    Form1->FBlockCursor = 0x180;
    std::uint8_t dest[130];
    std::fill_n(dest, 130, std::uint8_t{0x5A});
    Form1->CopyBlock(dest + 1);
    EXPECT_EQ(dest[0], 0x5A);
    EXPECT_EQ(dest[129], 0x5A);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(dest[1 + i], Form1->FImage[0x180 + i]) << i;
}

TEST_F(FormTest, EraseLeavesTheUpperHalfAlone) {
    Form1->FImage[0x10] = 0x00;
    Form1->FImage[0x7FFF] = 0x00;
    Form1->FImage[0x8000] = 0x42;
    Form1->FImage[0xFFFF] = 0x43;
    EraseImage();
    EXPECT_EQ(Form1->FImage[0x10], 0xFF);
    EXPECT_EQ(Form1->FImage[0x7FFF], 0xFF);
    EXPECT_EQ(Form1->FImage[0x8000], 0x42);
    EXPECT_EQ(Form1->FImage[0xFFFF], 0x43);
}

} // namespace
