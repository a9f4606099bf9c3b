// The GNU assembler as an oracle: every instruction form in oracle.s decodes to the same
// mnemonic, operands and length as h8300-hms-objdump shows for it, and the core executes each one
// (other than control transfers) by advancing the PC over exactly that length.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/cpu/Cpu.h"
#include "sim/cpu/Disassembler.h"
#include "tests/sim/cpu/Assembler.h"
#include "tests/sim/cpu/TestBus.h"

namespace h8::test {
namespace {

constexpr uint16_t kOrigin = 0x1000;

struct Listed {
    uint16_t addr;
    std::string mnemonic;
    unsigned length;
    std::string text; // mnemonic and operands as objdump prints them
};

// objdump prints an instruction's first bytes with its mnemonic and the rest on lines of
// their own.
std::vector<Listed> parseListing(const std::string& listing) {
    std::vector<Listed> out;
    std::istringstream in(listing);
    std::string text;
    while (std::getline(in, text)) {
        // "    1000:\t01 00 78 10 \tmov.l\t@(...),er2": address, bytes, mnemonic, operands.
        std::vector<std::string> fields;
        std::istringstream line(text);
        for (std::string f; std::getline(line, f, '\t');) fields.push_back(f);
        if (fields.size() < 2 || fields[0].empty() || fields[0].back() != ':') continue;
        std::string addr = fields[0].substr(0, fields[0].size() - 1);
        addr.erase(0, addr.find_first_not_of(' '));
        if (addr.empty() || addr.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        std::istringstream hex(fields[1]);
        unsigned bytes = 0;
        for (std::string b; hex >> b;) ++bytes;
        std::string mnemonic = fields.size() > 2 ? fields[2] : "";
        std::string ops = fields.size() > 3 ? fields[3] : "";
        mnemonic.erase(mnemonic.find_last_not_of(' ') + 1);
        ops.erase(ops.find_last_not_of(' ') + 1);
        // objdump spells INC.B without its size.
        if (mnemonic == "inc") mnemonic = "inc.b";
        std::string text = ops.empty() ? mnemonic : mnemonic + "\t" + ops;
        if (!mnemonic.empty())
            out.push_back({uint16_t(std::stoul(addr, nullptr, 16)), mnemonic, bytes, text});
        else if (!out.empty()) out.back().length += bytes;
    }
    return out;
}

TEST(AssemblerOracle, DecoderAndCoreAgreeWithObjdumpOnEveryForm) {
    if (!haveAssembler() || !haveObjdump()) GTEST_SKIP() << "binutils-h8300-hms not installed";
    // Named by process, so that builds running their tests at the same time do not collide.
    std::string dir = ::testing::TempDir() + "/h8cpu-oracle-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::string obj = dir + "/oracle.o", linked = dir + "/oracle.coff";
    runCommand(std::string(H8_AS) + " -o " + obj + " " + H8_ORACLE_SOURCE);
    char org[8];
    std::snprintf(org, sizeof org, "0x%04x", kOrigin);
    runCommand(std::string(H8_LD) + " -m h8300hn -Ttext " + org + " -e " + org + " -o " + linked + " " + obj);
    std::string bin = dir + "/oracle.bin";
    runCommand(std::string(H8_OBJCOPY) + " -O binary -j .text " + linked + " " + bin);
    std::vector<Listed> listed =
        parseListing(runCommand(std::string(H8_OBJDUMP) + " -d -m h8300hn " + linked));
    std::ifstream in(bin, std::ios::binary);
    std::vector<uint8_t> code((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(listed.size(), 1000u);

    const std::set<std::string> transfers = {"bra", "brn", "bhi", "bls", "bcc", "bcs",   "bne",  "beq",
                                             "bvc", "bvs", "bpl", "bmi", "bge", "blt",   "bgt",  "ble",
                                             "bsr", "jmp", "jsr", "rts", "rte", "trapa", "sleep"};
    unsigned offset = 0;
    for (const Listed& l : listed) {
        SCOPED_TRACE(l.mnemonic + " at " + std::to_string(l.addr));
        ASSERT_EQ(l.addr, kOrigin + offset);
        Decoded d = decode(code.data() + offset, code.size() - offset);
        const std::string& want = l.mnemonic;
        EXPECT_EQ(d.mnemonic, want);
        EXPECT_EQ(d.length, l.length);
        EXPECT_EQ(disassemble(code.data() + offset, code.size() - offset, l.addr), l.text);

        TestBus bus;
        Cpu cpu(bus);
        std::copy(code.begin() + offset, code.begin() + offset + l.length, bus.mem.begin() + kOrigin);
        for (unsigned n = 0; n < 8; ++n) cpu.setEr(n, 0xF800 + 0x10 * n);
        cpu.setEr(4, 0);      // EEPMOV: no bytes
        cpu.setEr(2, 0x0101); // divisors
        cpu.reset(kOrigin);
        StepResult r = cpu.step();
        if (want == "movfpe" || want == "movtpe") {
            EXPECT_EQ(r, StepResult::Illegal);
        } else if (want == "sleep") {
            EXPECT_EQ(r, StepResult::Sleep);
        } else {
            EXPECT_EQ(r, StepResult::Ok) << cpu.message();
            if (!transfers.count(want) || want == "brn") {
                EXPECT_EQ(cpu.pc(), kOrigin + l.length);
            } else if (want == "bra" || want == "bsr") {
                // Always taken: the core lands where objdump says, "(0x....)" at the end.
                // The snippet was moved to kOrigin, so the target moves with it.
                auto open = l.text.rfind("(0x");
                ASSERT_NE(open, std::string::npos);
                unsigned target = unsigned(std::stoul(l.text.substr(open + 1), nullptr, 16));
                EXPECT_EQ(cpu.pc(), uint16_t(target - l.addr + kOrigin));
            }
        }
        offset += l.length;
    }
    EXPECT_EQ(offset, code.size());
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace h8::test
