// The S-record loader: digit values, addresses, record decoding into the image, the
// out-of-range list, what a whole load leaves for the transfer, and the whole-file check
// that takes a file with its exact image or refuses it.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/FormFixture.h"

namespace {

// One character code and the number `HexDigit` must return for it. The value is signed because
// characters below '0' come out negative.
struct DigitCase {
    unsigned c;
    std::int32_t value;
};

// The expected values follow three offsets: 'a' to 'f' give the code less 87, other codes above
// '@' give the code less 55, and codes up to '@' give the code less 48. So 'g' (103) is 48, '@'
// (64) is 16 and a blank (32) is -16. Characters that are not hexadecimal digits still get a
// number, and the address and data cases further down build on these values.
TEST(HexDigit, TakesEveryCharacterByTheSameRule) {
    const DigitCase cases[] = {
        {'0', 0},  {'9', 9},  {'A', 10},  {'F', 15},  {'G', 16}, {'a', 10},   {'b', 11},
        {'f', 15}, {'g', 48}, {' ', -16}, {'!', -15}, {'@', 16}, {0xFF, 200}, {0x00, -48},
    };
    // The code is printed as a number since `c` is unsigned, so a failure on 0x00 or 0xFF can
    // still be read.
    for (const auto& c : cases) EXPECT_EQ(HexDigit(c.c), c.value) << "character " << c.c;
}

struct AddrCase {
    const char* text;
    // Picks the function under test: 4, 6 or 8 digits, the address widths of S1, S2 and S3
    // records.
    int digits;
    std::uint32_t value;
};

// Each digit value is shifted to its place and the results are added modulo 2^32, without masking
// a digit to four bits. For "g000" that is 48 << 12 = 0x30000, and for "0-00" it is -3 * 256 =
// -768, which is 0xFFFFFD00 as an unsigned number.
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
        // Any width other than 4 or 6 falls through to `HexAddr8`, so a new row needs one of the
        // three widths.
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
    // Passed to `DecodeRecord` as they stand, without line ends and without the whole-file check,
    // which is why malformed lines and wrong checksums can appear here.
    std::vector<std::string> lines;
    // Offset and value pairs. An offset that is not named must still hold its erased value, so a
    // row also proves that nothing else was written.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
    // Highest offset stored so far, as the last call returns it. It is 0 both when nothing was
    // stored and when only offset 0 was.
    std::uint32_t end;
    // Addresses as the list shows them: upper-case hexadecimal, at least four digits, no prefix.
    // The heading line is not included.
    std::vector<std::string> listed;
};

// The data length comes from the count but ends with the line: "S10a00001122FF" claims 10 - 3 = 7
// data bytes and has three pairs left, so 11, 22 and also FF are stored. Digits keep their odd
// values: "!0" is -15 * 16 + 0 = -240, stored as 0x10. A record that starts outside the flash is
// listed each time it occurs, so 8000 can appear twice, while records that start inside and run
// past 0x7FFF share a single 8000 entry.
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
    {"records past 0x7FFF listed as 8000 once",
     {"S1057FFF0102FF", "S1057FFF0304FF", "S1049000AAFF"},
     {{0x7FFF, 0x03}, {0x8000, 0x04}},
     0x8000,
     {"8000", "9000"}},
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

// GoogleTest finds this overload through the namespace of `DecodeCase` and prints the row's name
// in its reports instead of a dump of the object's bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Every row runs as a test of its own, so `SetUp` gives it a new Form1 and no row sees bytes or
// list lines left by another.
class DecodeRecordTest : public FormTest, public ::testing::WithParamInterface<DecodeCase> {};

// Feeds a row's lines to `DecodeRecord`, then compares the whole 64 KiB image, the running
// maximum, the list, the message boxes and the layout of the window. The window matters because
// the decoder itself reports addresses outside the flash.
TEST_P(DecodeRecordTest, StoresAndLists) {
    const DecodeCase& c = GetParam();
    // The window's state while a message box is up. It shows that the list was already visible and
    // filled when the message appeared, which a look after the last line could not tell.
    struct AtBox {
        int width;
        bool visible;
        std::vector<std::string> list;
    };
    std::vector<AtBox> atBox;
    // The fixture's modal hook calls this before it dismisses the box, so the list is read at the
    // moment of the report, before later lines are decoded.
    onMessage = [&](const std::string&) {
        std::vector<std::string> list;
        for (int i = 0; i < Form1->RichEdit2->Lines->Count; ++i)
            list.push_back((*Form1->RichEdit2->Lines)[i]);
        atBox.push_back({Form1->RichEdit1->Width, Form1->RichEdit2->Visible, list});
    };

    std::uint32_t end = 0;
    // Each call gets the maximum returned by the one before. Lines that store at 0x100 and then at
    // 0x10 must therefore end with 0x100, not with the last address.
    for (const auto& line : c.lines) end = DecodeRecord(line, Form1->FImage, end);

    // Erased means 0xFF only in the flash's 0x8000 bytes. The upper half of the buffer, where a
    // record running past 0x7FFF leaves its tail, starts as 0x00.
    std::vector<std::uint8_t> want(65536, 0x00);
    std::fill_n(want.begin(), 0x8000, std::uint8_t{0xFF});
    for (auto [at, v] : c.bytes) want[at] = v;
    // Stops at the first wrong offset, since one misplaced record could otherwise print thousands
    // of failures.
    for (std::uint32_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(Form1->FImage[i], want[i]) << "offset " << std::hex << i;
    EXPECT_EQ(end, c.end);

    std::vector<std::string> listed;
    for (int i = 1; i < Form1->RichEdit2->Lines->Count; ++i) listed.push_back((*Form1->RichEdit2->Lines)[i]);
    EXPECT_EQ((*Form1->RichEdit2->Lines)[0], msg::BadAddressHeading);
    EXPECT_EQ(listed, c.listed);
    if (c.listed.empty()) {
        EXPECT_TRUE(messages.empty());
        // 449 is the text's full width; it gives up room only once the list is shown, and 353 is
        // what remains.
        EXPECT_EQ(Form1->RichEdit1->Width, 449);
        EXPECT_FALSE(Form1->RichEdit2->Visible);
        // Still 1 because no report has used up the flag. The first report turns it to 0, and
        // later addresses then join the list without another box.
        EXPECT_EQ(FirstOutOfRange, 1);
    } else {
        // The first report narrows the text, shows the list with its line, then says so once.
        ASSERT_EQ(messages, std::vector<std::string>{msg::OutOfRange});
        // Guards the `atBox[0]` reads below, which would be out of bounds if no box had come up.
        ASSERT_EQ(atBox.size(), 1u);
        EXPECT_EQ(atBox[0].width, 353);
        EXPECT_TRUE(atBox[0].visible);
        // Only the first address may be there at this point. In the row that ends with 8000, 10000
        // and 8000, the box comes up while the list holds the heading and a single 8000.
        EXPECT_EQ(atBox[0].list, (std::vector<std::string>{msg::BadAddressHeading, c.listed[0]}));
        EXPECT_EQ(Form1->RichEdit1->Width, 353);
        EXPECT_TRUE(Form1->RichEdit2->Visible);
        EXPECT_EQ(FirstOutOfRange, 0);
    }
}

// Test names may hold only letters, digits and underscores, so every other character of the row's
// name becomes '_'. Two names that differ only in such characters would collide, and GoogleTest
// rejects duplicates.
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
    // The highest stored address rounded up to a multiple of 0x80, so 0x81 gives 0x100 and 0x7F81
    // gives 0x8000.
    std::uint32_t imageEnd;
    // Number of 128-byte blocks up to `imageEnd`, but at most 256, the flash's size: 0x8000 /
    // 0x80. With an `imageEnd` of 0x8080 it stays 256 and not 257.
    std::uint32_t blockCount;
};

// These files go through the whole-file check, so unlike the decoder's rows their counts and
// checksums must be right.
const std::vector<LoadCase> kLoadCases = {
    {"one_byte_at_0", "S104000011EA\n", 0, 0},
    {"highest_0x7F", "S104007F116B\n", 0x80, 1},
    {"highest_0x80", "S1040080116A\n", 0x80, 1},
    {"highest_0x81", "S10400811169\n", 0x100, 2},
    {"highest_0x7F80", "S1047F8011EB\n", 0x7F80, 255},
    {"highest_0x7F81", "S1047F8111EA\n", 0x8000, 256},
    {"highest_0x7FFF", "S1047FFF116C\n", 0x8000, 256},
    // The write phase ends with the flash's last block: its bar counts no block past it.
    {"tail_to_0x8007", "S1137FF80102030405060708090A0B0C0D0E0F10ED\n", 0x8080, 256},
    {"crlf_lines", "S104000011EA\r\nS104010011E9\r\n", 0x100, 2},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadTest : public FormTest, public ::testing::WithParamInterface<LoadCase> {};

// Presses the open button instead of calling the decoder, so reading the file, checking it,
// decoding and rounding all take part.
TEST_P(LoadTest, RoundsImageEndToABlock) {
    const LoadCase& c = GetParam();
    Open(WriteFile(c.file));
    ASSERT_TRUE(exceptions.empty()) << exceptions.front();
    EXPECT_EQ(ImageEnd, c.imageEnd);
    EXPECT_EQ(Form1->FBlockCount, c.blockCount);
    // The cursor is a byte offset into the image, and a load must leave it at the start for the
    // transfer that follows.
    EXPECT_EQ(Form1->FBlockCursor, 0u);
    EXPECT_EQ(Form1->FFileLoaded, 1);
}

// These names are used unchanged, so a new row's name must itself be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, LoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The whole-file check: files through "開く", each taken with its exact image or refused
// with the first bad line and what is wrong with it.

using Bytes = std::vector<std::uint8_t>;

// One S-record in upper case, its count and checksum right.
std::string Rec(int type, std::uint32_t address, const Bytes& data) {
    // Indexed by record type, which must be 0 to 9. It gives the address length in bytes; type 4
    // is reserved and has none.
    static const int addressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const int n = addressBytes[type];
    // The count covers address, data and the checksum byte but not itself: two address bytes and
    // three data bytes give 2 + 3 + 1 = 6. It is a single byte, so a long `data` would wrap it.
    Bytes body{static_cast<std::uint8_t>(n + static_cast<int>(data.size()) + 1)};
    // Highest byte first. Address bits that do not fit the type's width are dropped.
    for (int i = n - 1; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto b : body) sum += b;
    // The complement of the sum's low byte. For `Rec(1, 0x0100, {0xA1, 0xB2, 0xC3})` the sum with
    // the count is 0x21D, the low byte 0x1D, and the record ends in E2.
    body.push_back(static_cast<std::uint8_t>(~sum));
    std::string text = "S" + std::to_string(type);
    for (auto b : body) {
        // Two digits and the terminating zero; a byte never needs more.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    return text;
}

// `end` follows the last line too. Cases that need a file without a final break build it by hand
// or cut the last two characters off.
std::string Join(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const auto& l : lines) text += l + end;
    return text;
}

// Every hexadecimal letter in lower case; the record marks stay "S".
std::string Lower(std::string text) {
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

// A program with letters in every field: count 0B, address 7ABC, data and checksums.
const std::vector<std::string> kProgram = {
    Rec(0, 0, {'h', '8'}),
    Rec(1, 0x0100, {0xA1, 0xB2, 0xC3}),
    Rec(1, 0x7ABC, {0xAB, 0xCD, 0xEF, 0xFA, 0xDE, 0xAD, 0xBE, 0xEF}),
    Rec(9, 0, {}),
};
// What `kProgram` must leave in the image. It is written out instead of derived from the records,
// so the two have to be changed together.
const std::vector<std::pair<std::uint32_t, Bytes>> kProgramBytes = {
    {0x0100, {0xA1, 0xB2, 0xC3}},
    {0x7ABC, {0xAB, 0xCD, 0xEF, 0xFA, 0xDE, 0xAD, 0xBE, 0xEF}},
};
// 0x7ABC plus 8 bytes ends at 0x7AC3, and the next multiple of 0x80 is 0x7B00.
constexpr std::uint32_t kProgramEnd = 0x7B00; // last byte 0x7AC3

// A file's content and everything the window must show and hold after it was opened. The defaults
// let a refused row stop after its message, since a refusal leaves the image erased and `ImageEnd`
// at 0.
struct FileCase {
    const char* name;
    std::string file;
    std::string refusal; // the box's text; empty when the file is taken
    // A taken file: the runs of bytes that it leaves in the image, ImageEnd after the load.
    std::vector<std::pair<std::uint32_t, Bytes>> bytes = {};
    std::uint32_t imageEnd = 0;
    std::vector<std::string> listed = {}; // the out-of-range list, taken or refused
};

// The refusals each spoil one thing. "S104000011EB" is wrong because 04 + 00 + 00 + 11 is 0x15,
// whose complement is EA. Address 1007FFF has low bits that would lie inside the flash, so it
// catches a check that ignores the top byte. The UTF-16 rows pass a length because a plain literal
// would end at its first zero byte, and they are split into pieces so that "\0" before a digit is
// not read as a longer octal escape.
const std::vector<FileCase> kFileCases = {
    // Taken.
    {"upper_case", Join(kProgram, "\n"), "", kProgramBytes, kProgramEnd},
    {"lower_case_in_every_field", Lower(Join(kProgram, "\n")), "", kProgramBytes, kProgramEnd},
    {"mixed_case", "S1050040aB12fd\nS1050042Cd34b7\n", "", {{0x40, {0xAB, 0x12, 0xCD, 0x34}}}, 0x80},
    {"blanks_around_records_and_blank_lines",
     "  " + kProgram[0] + "\t\n\n \t \n" + kProgram[1] + "  \n\n\t" + kProgram[2] + "\n" + kProgram[3] +
         " \n\n",
     "", kProgramBytes, kProgramEnd},
    {"cr_line_ends", Join(kProgram, "\r"), "", kProgramBytes, kProgramEnd},
    {"crlf_line_ends", Join(kProgram, "\r\n"), "", kProgramBytes, kProgramEnd},
    {"no_break_after_the_last_record",
     kProgram[0] + "\n" + kProgram[1] + "\n" + kProgram[2] + "\n" + kProgram[3], "", kProgramBytes,
     kProgramEnd},
    {"dos_eof_mark_on_a_line_of_its_own", Join(kProgram, "\r\n") + "\x1A", "", kProgramBytes, kProgramEnd},
    {"dos_eof_mark_after_the_last_record",
     Join(kProgram, "\r\n").substr(0, Join(kProgram, "\r\n").size() - 2) + "\x1A", "", kProgramBytes,
     kProgramEnd},
    {"dos_eof_mark_then_blank_lines", Join(kProgram, "\r\n") + " \x1A \r\n\r\n", "", kProgramBytes,
     kProgramEnd},
    {"utf8_byte_order_mark", "\xEF\xBB\xBF" + Join(kProgram, "\n"), "", kProgramBytes, kProgramEnd},
    {"s2_and_s3_data_with_s5_count_and_s8_end",
     Join({Rec(2, 0x000200, {1, 2}), Rec(3, 0x00000300, {3}), Rec(5, 2, {}), Rec(8, 0, {})}, "\n"),
     "",
     {{0x200, {1, 2}}, {0x300, {3}}},
     0x300},
    {"s7_end_record", Join({Rec(3, 0x00000010, {0x5A}), Rec(7, 0x10, {})}, "\n"), "", {{0x10, {0x5A}}}, 0x80},
    {"data_bytes_that_equal_erased_flash_count", Rec(1, 0x10, {0xFF}) + "\n", "", {}, 0x80},
    {"record_running_past_0x7FFF",
     Rec(1, 0x7FF8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) + "\n",
     "",
     {{0x7FF8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}},
     0x8080,
     {"8000"}},
    {"records_outside_the_flash_beside_data",
     Join({Rec(1, 0x8000, {0xAA}), Rec(2, 0x010000, {0x55}), Rec(1, 0, {0x11})}, "\n"),
     "",
     {{0, {0x11}}},
     0,
     {"8000", "10000"}},

    // Nothing for the flash.
    {"empty_file", "", msg::NothingToWrite},
    {"blank_lines_only", "\n  \n\t\n", msg::NothingToWrite},
    {"header_and_end_only", Join({Rec(0, 0, {'h'}), Rec(9, 0, {})}, "\n"), msg::NothingToWrite},
    {"data_record_without_data", Rec(1, 0x100, {}) + "\n", msg::NothingToWrite},
    {"only_records_above_the_flash",
     Join({Rec(1, 0x8000, {1}), Rec(2, 0x010000, {2}), Rec(3, 0x00007FFF + 0x1000000, {3})}, "\n"),
     msg::NothingToWrite,
     {},
     0,
     {"8000", "10000", "1007FFF"}},

    // Malformed lines.
    {"lower_case_record_mark", "s104000011EA\n", msg::BadRecord(1, rfNoRecordMark)},
    {"intel_hex_named_mot", ":0300000002000AF1\n:00000001FF\n", msg::BadRecord(1, rfNoRecordMark)},
    {"utf16_with_byte_order_mark",
     std::string("\xFF\xFE"
                 "S\0"
                 "1\0"
                 "0\0"
                 "4\0",
                 10),
     msg::BadRecord(1, rfNoRecordMark)},
    {"utf16_big_endian",
     std::string("\0S\0"
                 "1\0"
                 "0\0"
                 "4",
                 8),
     msg::BadRecord(1, rfNoRecordMark)},
    {"utf16_little_endian",
     std::string("S\0"
                 "1\0"
                 "0\0"
                 "4\0",
                 8),
     msg::BadRecord(1, rfBadType)},
    {"no_type", "S\n", msg::BadRecord(1, rfBadType)},
    {"type_not_a_digit", "SX04000011EA\n", msg::BadRecord(1, rfBadType)},
    {"reserved_type_4", "S4030000FC\n", msg::BadRecord(1, rfBadType)},
    {"letter_beyond_f", "S1040000G1EA\n", msg::BadRecord(1, rfBadDigit)},
    {"blank_inside_the_record", "S1040000 11EA\n", msg::BadRecord(1, rfBadDigit)},
    {"no_count", "S1\n", msg::BadRecord(1, rfShort)},
    {"half_a_count", "S10\n", msg::BadRecord(1, rfShort)},
    {"count_longer_than_the_line", "S105000011EA\n", msg::BadRecord(1, rfShort)},
    {"count_shorter_than_the_line", "S103000011EA\n", msg::BadRecord(1, rfLong)},
    {"half_a_byte_at_the_end", "S104000011EA0\n", msg::BadRecord(1, rfLong)},
    {"count_without_room_for_the_address", "S1020000\n", msg::BadRecord(1, rfCountTooSmall)},
    {"end_record_without_its_address", "S901FE\n", msg::BadRecord(1, rfCountTooSmall)},
    {"checksum_of_a_data_record", "S104000011EB\n", msg::BadRecord(1, rfChecksum)},
    {"checksum_of_a_header", "S00600004844521C\nS104000011EA\n", msg::BadRecord(1, rfChecksum)},
    {"checksum_of_an_end_record", "S104000011EA\nS9030000FD\n", msg::BadRecord(2, rfChecksum)},
    {"checksum_in_lower_case_checked_too", "S104000011eb\n", msg::BadRecord(1, rfChecksum)},
    {"outside_record_with_a_bad_checksum_is_not_listed", "S104000011EA\nS1049000BBB1\n",
     msg::BadRecord(2, rfChecksum)},
    {"record_past_0x7FFF_with_a_bad_checksum", "S1137FF80102030405060708090A0B0C0D0E0F10EE\n",
     msg::BadRecord(1, rfChecksum)},
    {"line_numbers_count_blank_lines", "S104000011EA\n\n   \nS104000011EB\n", msg::BadRecord(4, rfChecksum)},
    {"line_numbers_with_cr_line_ends", "S104000011EA\r\rS104000011EB\r", msg::BadRecord(3, rfChecksum)},
    {"line_numbers_with_crlf_line_ends", "S104000011EA\r\nS104000011EB\r\n", msg::BadRecord(2, rfChecksum)},
    {"first_of_two_bad_lines", "S104000011EA\nS104000011EB\nXYZ\n", msg::BadRecord(2, rfChecksum)},
    {"lines_after_the_end_record_are_checked", "S104000011EA\nS9030000FC\nS104000011EB\n",
     msg::BadRecord(3, rfChecksum)},
    {"dos_eof_mark_before_the_last_line", "S104000011EA\x1A\nS9030000FC\n", msg::BadRecord(1, rfBadDigit)},
    {"two_dos_eof_marks", "S104000011EA\nS9030000FC\x1A\x1A", msg::BadRecord(2, rfBadDigit)},
    {"text_after_the_dos_eof_mark", "S104000011EA\n\x1AS9030000FC\n", msg::BadRecord(2, rfNoRecordMark)},
    {"other_control_characters_are_not_blanks", "S104000011EA\f\n", msg::BadRecord(1, rfBadDigit)},
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FileTest : public FormTest, public ::testing::WithParamInterface<FileCase> {};

// Opens the file through the button and checks every visible and stored result. Taken and refused
// files share the body, so a refusal is held to the same exact image comparison as a success.
TEST_P(FileTest, TakenWithTheExactImageOrRefused) {
    const FileCase& c = GetParam();
    const bool refused = !c.refusal.empty();
    Open(WriteFile(c.file));
    ASSERT_TRUE(exceptions.empty()) << exceptions.front();

    std::vector<std::string> boxes;
    // The box about addresses outside the flash comes first, once however many were listed, and
    // the refusal follows. A file holding only such records therefore shows both.
    if (!c.listed.empty()) boxes.push_back(msg::OutOfRange);
    if (refused) boxes.push_back(c.refusal);
    EXPECT_EQ(messages, boxes);
    std::vector<std::string> listed;
    for (int i = 1; i < Form1->RichEdit2->Lines->Count; ++i) listed.push_back((*Form1->RichEdit2->Lines)[i]);
    EXPECT_EQ(listed, c.listed);

    // The file's text shows: all of it when taken; when refused for a bad line, the text as
    // far as it was read, the bad line included.
    TStrings text;
    // Splits the same bytes into lines with the framework's own line rules, so the comparison also
    // holds for CR and CRLF files and for empty lines.
    text.SetTextBytes(c.file);
    const int shown = Form1->RichEdit1->Lines->Count;
    // A refusal for a bad line starts with its number, and `stoi` stops at the first character
    // that is not a digit. An empty refusal yields the terminating zero here, hence 0, meaning no
    // bad line.
    const int badLine =
        std::isdigit(static_cast<unsigned char>(c.refusal.c_str()[0])) ? std::stoi(c.refusal) : 0;
    if (badLine == 0) {
        EXPECT_EQ(shown, text.Count);
    }
    // Only a lower limit: the bad line must be shown, but whether lines after it are shown is left
    // open.
    EXPECT_GE(shown, badLine);
    // Must stop the test, because the loop below indexes `text` by the number of lines shown.
    ASSERT_LE(shown, text.Count);
    for (int i = 0; i < shown; ++i) EXPECT_EQ((*Form1->RichEdit1->Lines)[i], text[i]) << "line " << i;

    std::vector<std::uint8_t> want(65536, 0x00);
    std::fill_n(want.begin(), 0x8000, std::uint8_t{0xFF});
    // Refused rows have no runs, so the flash half must be all 0xFF even when good records came
    // before the bad line.
    for (const auto& [at, run] : c.bytes) std::copy(run.begin(), run.end(), want.begin() + at);
    for (std::uint32_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(Form1->FImage[i], want[i]) << "offset " << std::hex << i;

    EXPECT_EQ(ImageEnd, c.imageEnd);
    // The write phase's bar counts blocks up to the flash's end, however far a record ran.
    EXPECT_EQ(Form1->FBlockCount, std::min(c.imageEnd, 0x8000u) >> 7);
    EXPECT_EQ(Form1->FFileLoaded, refused ? 0 : 1);
    // The two buttons always swap: a taken file enables the transfer and locks the open button,
    // while a refused one leaves only the open button, so that another file can be tried.
    EXPECT_EQ(Form1->Button1->Enabled, !refused);
    EXPECT_EQ(Form1->BtnOpen->Enabled, refused);
    EXPECT_EQ(AnsiString(Form1->Label4->Caption), refused ? "" : msg::BootPhase);
    EXPECT_EQ(Form1->ProgressBar1->Position, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, FileTest, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, RandomBytesAreRefused) {
    // The seed is fixed and the engine's sequence is set by the C++ standard, so each run tests
    // the same 4096 bytes. Drawing from the engine directly avoids distributions, whose results
    // differ between libraries.
    std::mt19937 random(15);
    std::string bytes(4096, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    Open(WriteFile(bytes));
    // Exactly one box, and an assertion because the checks below read `messages[0]`.
    ASSERT_EQ(messages.size(), 1u);
    // "N行目 " and what is wrong with line N.
    const std::size_t digits = messages[0].find_first_not_of("0123456789");
    // In UTF-8 the two characters take three bytes each and the blank one, which makes the 7. The
    // last condition asks for some text after them, without fixing which fault is named.
    EXPECT_TRUE(digits > 0 && messages[0][0] != '0' && messages[0].compare(digits, 7, "行目 ") == 0 &&
                messages[0].size() > digits + 7)
        << messages[0];
    EXPECT_EQ(Form1->FFileLoaded, 0);
    EXPECT_FALSE(Form1->Button1->Enabled);
    EXPECT_TRUE(Form1->BtnOpen->Enabled);
    for (int i = 0; i < 0x8000; ++i) ASSERT_EQ(Form1->FImage[i], 0xFF) << i;
}

TEST_F(FormTest, BlankTestLooksAtEveryByteOfTheBlock) {
    // A byte offset, not a block number: the block under test is 0x100 to 0x17F.
    Form1->FBlockCursor = 0x100;
    EXPECT_TRUE(Form1->BlockIsBlank());
    // Both ends of the block, the byte next to the first and one in the middle. 0xFE differs from
    // erased flash in a single bit, so a coarse comparison would miss it.
    for (int i : {0, 1, 64, 127}) {
        Form1->FImage[0x100 + i] = 0xFE;
        EXPECT_FALSE(Form1->BlockIsBlank()) << i;
        // Put back so that the next round depends on its own byte alone.
        Form1->FImage[0x100 + i] = 0xFF;
    }
    // Bytes of the neighbouring blocks do not count.
    Form1->FImage[0xFF] = 0x00;
    // 0xFF is the last offset before the block and 0x180 the first one after it, so a range that
    // is off by one at either end fails here.
    Form1->FImage[0x180] = 0x00;
    EXPECT_TRUE(Form1->BlockIsBlank());
}

TEST_F(FormTest, CopyBlockCopiesTheBlockAtTheCursor) {
    // Neighbouring blocks differ in every byte: 128 * 7 = 896, which is 128 modulo 256. Copying
    // the block before or after the right one would show at once.
    for (int i = 0; i < 0x300; ++i) Form1->FImage[i] = static_cast<std::uint8_t>(i * 7 + 3);
    Form1->FBlockCursor = 0x180;
    // One guard byte on each side of the 128-byte target. Both must keep 0x5A, which proves that
    // the copy writes neither before nor past its block.
    std::uint8_t dest[130];
    std::fill_n(dest, 130, std::uint8_t{0x5A});
    Form1->CopyBlock(dest + 1);
    EXPECT_EQ(dest[0], 0x5A);
    EXPECT_EQ(dest[129], 0x5A);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(dest[1 + i], Form1->FImage[0x180 + i]) << i;
}

// `EraseImage` works on Form1's image and must stop at 0x8000. The marks sit on both sides of that
// limit and at the last offset, and 0x42 and 0x43 are neither 0xFF nor 0x00, so a fill with either
// value would be noticed.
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
