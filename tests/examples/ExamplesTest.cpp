// Each example's checked-in S-record file is what its source builds to, and the image it holds
// starts through a reset vector at 0x0000 that points at the program's code.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The S1 data records of an S-record text as address -> byte; false on a malformed record.
bool decodeS1(const std::string& text, std::map<uint16_t, uint8_t>& image) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("S1", 0) != 0) continue;
        auto byteAt = [&](size_t i) { return uint8_t(std::stoul(line.substr(2 + 2 * i, 2), nullptr, 16)); };
        const unsigned count = byteAt(0);
        if (line.size() != 4 + 2 * count || count < 3) return false;
        unsigned sum = 0;
        for (unsigned i = 0; i <= count; ++i) sum += byteAt(i);
        if ((sum & 0xFF) != 0xFF) return false;
        const uint16_t address = uint16_t(byteAt(1) << 8 | byteAt(2));
        for (unsigned i = 3; i < count; ++i) image[uint16_t(address + i - 3)] = byteAt(i);
    }
    return true;
}

class Example : public ::testing::TestWithParam<const char*> {};

TEST_P(Example, RebuildFromSourceGivesTheCheckedInSRecords) {
    const std::string rebuiltDir = H8_EXAMPLES_REBUILT_DIR;
    if (rebuiltDir.empty()) GTEST_SKIP() << "h8300-hms binutils not installed";
    const std::string name = std::string(GetParam()) + ".mot";
    const auto rebuilt = readText(rebuiltDir + "/" + name);
    ASSERT_FALSE(rebuilt.empty());
    EXPECT_EQ(rebuilt, readText(std::string(H8_EXAMPLES_DIR) + "/" + name));
}

TEST_P(Example, ResetVectorPointsAtTheCodeAfterTheVectorTable) {
    std::map<uint16_t, uint8_t> image;
    ASSERT_TRUE(decodeS1(readText(std::string(H8_EXAMPLES_DIR) + "/" + GetParam() + ".mot"), image));
    ASSERT_TRUE(image.count(0x0000) && image.count(0x0001)) << "no reset vector";
    const uint16_t start = uint16_t(image[0x0000] << 8 | image[0x0001]);
    EXPECT_GE(start, 0x0034) << "starts inside the vector table";
    EXPECT_LT(start, 0x8000) << "starts outside the flash";
    EXPECT_EQ(start % 2, 0) << "instructions start at even addresses";
    // The first instruction sets the stack pointer: mov.w #imm, r7 (79 07).
    EXPECT_EQ(image.count(start) ? image[start] : -1, 0x79);
    EXPECT_EQ(image.count(start + 1) ? image[uint16_t(start + 1)] : -1, 0x07);
}

INSTANTIATE_TEST_SUITE_P(Programs, Example, ::testing::Values("blink", "hello", "timerv"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
