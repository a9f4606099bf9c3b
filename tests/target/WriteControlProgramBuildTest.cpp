// The checked-in 480 bytes are what the source builds to, and what the host holds.
#include "target/WriteControlProgram.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WriteControlProgramBuild, RebuildFromSourceGivesTheCheckedInBytes) {
    const std::string rebuilt = H8_TARGET_REBUILT;
    if (rebuilt.empty()) GTEST_SKIP() << "h8300-hms binutils not installed";
    const auto fromSource = readFile(rebuilt);
    const auto checkedIn = readFile(H8_TARGET_CHECKED_IN);
    ASSERT_EQ(fromSource.size(), 480u);
    EXPECT_EQ(fromSource, checkedIn);
}

TEST(WriteControlProgramBuild, HostTableIsTheCheckedInImage) {
    const auto checkedIn = readFile(H8_TARGET_CHECKED_IN);
    ASSERT_EQ(checkedIn.size(), sizeof WriteControlProgram);
    for (std::size_t i = 0; i < checkedIn.size(); ++i)
        ASSERT_EQ(WriteControlProgram[i], checkedIn[i]) << "byte " << i;
}

// The address of a global symbol in `nm -g` output ("0000f78b T BitRateByte").
std::optional<unsigned long> symbolAddress(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string address, kind, symbol;
        if (words >> address >> kind >> symbol && symbol == name) return std::stoul(address, nullptr, 16);
    }
    return std::nullopt;
}

TEST(WriteControlProgramBuild, BitRateOffsetIsTheSymbolOfTheSource) {
    const std::string symbols = H8_TARGET_SYMBOLS;
    if (symbols.empty()) GTEST_SKIP() << "h8300-hms binutils not installed";
    const auto start = symbolAddress(symbols, "Start");
    const auto bitRate = symbolAddress(symbols, "BitRateByte");
    ASSERT_TRUE(start && bitRate) << "symbols missing in " << symbols;
    EXPECT_EQ(*bitRate - *start, WriteControlProgramBitRateOffset);
}

TEST(WriteControlProgramBuild, BitRateByteIsTheImmediateOfTheBrrMove) {
    // mov.b #BRR, r0l is F8 BRR: the byte before the offset is the opcode, the byte at it the
    // 38400 bit/s value the checked-in image starts with.
    static_assert(WriteControlProgramBitRateOffset >= 1 && WriteControlProgramBitRateOffset < 480);
    EXPECT_EQ(WriteControlProgram[WriteControlProgramBitRateOffset - 1], 0xF8);
    EXPECT_EQ(WriteControlProgram[WriteControlProgramBitRateOffset],
              WriteRateBrr(WriteControlProgramDefaultRate).value());
}

TEST(WriteRateBrr, RatesTheChipMakesWithinOnePercent) {
    struct Case {
        std::uint32_t bps;
        std::optional<std::uint8_t> brr;
    };
    const Case cases[] = {
        {38400, 12}, // 38462, +0.16 %
        {62500, 7},
        {125000, 3},
        {250000, 1},
        {500000, 0},                        // exact
        {19200, 25},                        // 19231, +0.16 %
        {9600, 51},                         // 9615, +0.16 %
        {250000 * 101 / 100, 1},            // 1 % below the made rate: still within
        {250000 * 102 / 100, std::nullopt}, // 2 % off
        {115200, std::nullopt},             // 125000 is 8.5 % off
        {57600, std::nullopt},              // 55556 is 3.5 % off
        {230400, std::nullopt},             // 250000 is 8.5 % off
        {1000000, std::nullopt},            // above the undivided clock's fastest
        {600000, std::nullopt},             // between 500000 and nothing faster
        {1000, std::nullopt},               // below the slowest BRR 255 makes (1953)
        {0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WriteRateBrr(c.bps), c.brr) << c.bps << " bit/s";
}

} // namespace
