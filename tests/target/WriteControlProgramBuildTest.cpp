// The checked-in 480 bytes are what the source builds to, and what the host holds.
#include "target/WriteControlProgram.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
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

} // namespace
