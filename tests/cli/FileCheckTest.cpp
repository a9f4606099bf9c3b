// Files that the loader refuses or takes, through h8prog-cli against h8sim: a refused file
// puts nothing on the line, opens no port and exits 2 with the window's message; a file in
// lower case is written exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Image.h"
#include "Session.h"
#include "app/Unit1.h"

namespace {

using namespace e2e;

struct RefusedCase {
    const char* name;
    std::string mot;
    std::string err; // h8prog-cli's standard error
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) { return os << c.name; }

const RefusedCase kRefused[] = {
    {"BadChecksum", "S104000011EA\nS104000011EB\n", printed(msg::BadRecord(2, rfChecksum))},
    {"EmptyFile", "", printed(msg::NothingToWrite)},
    {"HeaderAndEndOnly", "S00600004844521B\nS9030000FC\n", printed(msg::NothingToWrite)},
    {"OnlyOutsideTheFlash", "S1048000AAD1\n",
     printed(msg::OutOfRange) + printed(msg::NothingToWrite) +
         "records outside the flash (0000-7FFF), not written, at 8000\n"},
    {"IntelHex", ":0300000002000AF1\n:00000001FF\n", printed(msg::BadRecord(1, rfNoRecordMark))},
};

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, NothingReachesTheBoardAndTheExitIs2) {
    const RefusedCase& c = GetParam();
    SessionOptions o;
    o.mot = c.mot;
    o.simStops = false; // nothing starts the write-control program
    Session s(o);
    ASSERT_TRUE(s.error.empty()) << s.describe();
    EXPECT_TRUE(s.cli->exitedNormally() && s.cli->status() == 2) << s.describe();
    EXPECT_EQ(s.cli->err(), c.err);
    EXPECT_TRUE(std::filesystem::exists(s.dir.file("trace"))) << s.describe();
    EXPECT_TRUE(s.trace.received().empty()) << hexBytes(s.trace.received());
}

// With no device behind COM1 at all, opening the port would add its own complaint.
TEST_P(Refused, NoPortIsOpened) {
    const RefusedCase& c = GetParam();
    TempDir dir;
    dir.write("image.mot", c.mot);
    Child cli({cliPath(), "--timeout", "5", dir.file("image.mot")},
              {"COM1=" + dir.file("no-such-device"), "QT_QPA_PLATFORM=offscreen",
               "QT_LOGGING_RULES=default.warning=false"});
    ASSERT_TRUE(Child::waitAll({&cli}, Clock::now() + std::chrono::seconds(300))) << describe(cli);
    EXPECT_TRUE(cli.exitedNormally() && cli.status() == 2) << describe(cli);
    EXPECT_EQ(cli.err(), c.err);
}

INSTANTIATE_TEST_SUITE_P(Files, Refused, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Taken, LowerCaseFileIsWrittenExactly) {
    std::vector<Record> records;
    // Eight bytes a record: the count 0B has a letter too.
    for (std::uint32_t at = 0x0A00; at < 0x0B00; at += 8) {
        std::vector<std::uint8_t> data;
        for (std::uint32_t k = 0; k < 8; ++k)
            data.push_back(static_cast<std::uint8_t>(0xA0 + (at >> 3) + k * 0x0B));
        records.push_back({1, at, data});
    }
    records.push_back({3, 0x00007FF0, {0xAB, 0xCD, 0xEF, 0xFE}});
    std::string mot = motText(records);
    for (char& ch : mot)
        if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
    ASSERT_NE(mot.find("S10b0a"), std::string::npos) << "letters in the count and the address";

    SessionOptions o;
    o.mot = mot;
    Session s(o);
    ASSERT_TRUE(s.error.empty()) << s.describe();
    EXPECT_TRUE(s.cli->exitedNormally() && s.cli->status() == 0) << s.describe();
    EXPECT_EQ(s.cli->err(), "");
    EXPECT_EQ(s.dump, Image::from(records).flash()) << "flash differs from the image\n" << s.describe();
}

} // namespace
