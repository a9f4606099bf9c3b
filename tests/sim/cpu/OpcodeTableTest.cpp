// The opcode table that both the core's dispatcher and the disassembler are built from: its
// rows are well formed and never overlap, every row decodes to itself and runs on the core,
// and the core halts on exactly the words the disassembler calls undefined.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "sim/cpu/Cpu.h"
#include "sim/cpu/Disassembler.h"
#include "sim/cpu/Opcodes.h"

namespace h8::test {
namespace {

constexpr uint16_t kOrigin = 0x1000;

// The code at kOrigin and zeros elsewhere; writes are dropped. Small, so that a test can run
// a million instructions on it.
class CodeBus : public Bus {
public:
    std::array<uint8_t, 16> code{};
    uint8_t read8(uint16_t a) override { return at(a); }
    uint16_t read16(uint16_t a) override { return uint16_t(at(a) << 8 | at(uint16_t(a + 1))); }
    void write8(uint16_t, uint8_t) override {}
    void write16(uint16_t, uint16_t) override {}

private:
    uint8_t at(uint16_t a) const { return a >= kOrigin && a < kOrigin + code.size() ? code[a - kOrigin] : 0; }
};

// The MOVFPE/MOVTPE rows: the disassembler knows them, the core calls them undefined.
bool coreUndefined(std::string_view mnemonic) { return mnemonic == "movfpe" || mnemonic == "movtpe"; }

// One step from reset with registers that keep every instruction short (EEPMOV moves no
// bytes, the divisors are not zero).
StepResult stepOnce(Cpu& cpu) {
    for (unsigned n = 0; n < 8; ++n) cpu.setEr(n, 0xF800 + 0x10 * n);
    cpu.setEr(4, 0);
    cpu.setEr(2, 0x0101);
    cpu.reset(kOrigin);
    return cpu.step();
}

std::string hexWords(const std::array<uint8_t, 16>& code, unsigned bytes) {
    std::string s;
    char b[4];
    for (unsigned i = 0; i < bytes; ++i) {
        std::snprintf(b, sizeof b, "%02x", code[i]);
        s += b;
    }
    return s;
}

TEST(OpcodeTable, RowsAreWellFormedAndNeverMatchTheSameWords) {
    const auto rows = opcodes();
    ASSERT_GT(rows.size(), 200u);
    for (size_t a = 0; a < rows.size(); ++a) {
        const Opcode& x = rows[a];
        SCOPED_TRACE(std::string(x.mnemonic) + " row " + std::to_string(a));
        ASSERT_GE(x.words, 1u);
        ASSERT_LE(x.words, 3u);
        EXPECT_GE(x.length, 2u * x.words);
        EXPECT_EQ(x.length % 2, 0u);
        EXPECT_EQ(x.value & ~x.mask, 0u) << "value bits outside the mask";
        EXPECT_EQ(x.mask >> 16 * x.words, 0u) << "mask wider than its words";
        EXPECT_FALSE(x.mnemonic.empty());
        EXPECT_NE(x.exec, nullptr);
        // Two rows overlap when no word they both cover tells them apart; a shorter row
        // that matches the start of a longer one overlaps it too.
        for (size_t b = a + 1; b < rows.size(); ++b) {
            const Opcode& y = rows[b];
            bool apart = false;
            for (unsigned n = 0; n < std::min(x.words, y.words); ++n)
                apart |= ((x.valueWord(n) ^ y.valueWord(n)) & x.maskWord(n) & y.maskWord(n)) != 0;
            EXPECT_TRUE(apart) << "overlaps " << y.mnemonic << " row " << b;
        }
    }
}

// Each row filled in three ways (its free bits clear, set, alternating) decodes to that row,
// is undefined when cut short, and runs on the core as one instruction of its length.
TEST(OpcodeTable, EveryRowDecodesToItselfAndRunsOnTheCore) {
    const std::set<std::string_view> transfers = {"bra", "brn", "bhi", "bls", "bcc", "bcs",   "bne",  "beq",
                                                  "bvc", "bvs", "bpl", "bmi", "bge", "blt",   "bgt",  "ble",
                                                  "bsr", "jmp", "jsr", "rts", "rte", "trapa", "sleep"};
    CodeBus bus;
    Cpu cpu(bus);
    for (const Opcode& row : opcodes()) {
        for (uint16_t fill : {0x0000, 0xFFFF, 0x5A5A}) {
            bus.code.fill(uint8_t(fill));
            for (unsigned n = 0; n < row.words; ++n) {
                const uint16_t w = uint16_t(row.valueWord(n) | (fill & ~row.maskWord(n)));
                bus.code[2 * n] = uint8_t(w >> 8);
                bus.code[2 * n + 1] = uint8_t(w);
            }
            SCOPED_TRACE(std::string(row.mnemonic) + " " + hexWords(bus.code, row.length));
            const Decoded d = decode(bus.code.data(), bus.code.size());
            EXPECT_EQ(d.mnemonic, row.mnemonic);
            EXPECT_EQ(d.length, row.length);
            EXPECT_EQ(decode(bus.code.data(), row.length - 2u).length, 0u);
            EXPECT_FALSE(disassemble(bus.code.data(), bus.code.size(), kOrigin).empty());

            const StepResult r = stepOnce(cpu);
            if (coreUndefined(row.mnemonic)) {
                EXPECT_EQ(r, StepResult::Illegal);
            } else if (row.mnemonic == "sleep") {
                EXPECT_EQ(r, StepResult::Sleep);
            } else {
                EXPECT_EQ(r, StepResult::Ok) << cpu.message();
                if (!transfers.count(row.mnemonic)) {
                    EXPECT_EQ(cpu.pc(), kOrigin + row.length);
                }
            }
        }
    }
}

// The dispatcher and the disassembler are built from the table in different ways: a lookup
// made at start-up and a search of the rows. They agree on every first word, and on every
// second word after each first word that begins a longer opcode.
TEST(OpcodeTable, CoreHaltsExactlyOnTheWordsTheDisassemblerCallsUndefined) {
    CodeBus bus;
    Cpu cpu(bus);
    auto check = [&](unsigned words) {
        const Decoded d = decode(bus.code.data(), bus.code.size());
        const bool undefined = d.length == 0 || coreUndefined(d.mnemonic);
        const StepResult r = stepOnce(cpu);
        if ((r == StepResult::Illegal) != undefined) {
            ADD_FAILURE() << hexWords(bus.code, 2 * words) << ": core " << int(r) << ", disassembler "
                          << (d.length ? std::string(d.mnemonic) : "undefined");
            return false;
        }
        return true;
    };
    for (uint8_t tail : {0x00, 0xFF}) {
        bus.code.fill(tail);
        for (unsigned w = 0; w < 0x10000; ++w) {
            bus.code[0] = uint8_t(w >> 8);
            bus.code[1] = uint8_t(w);
            if (!check(1)) return;
        }
    }
    std::set<uint16_t> prefixes;
    for (const Opcode& row : opcodes())
        if (row.words > 1) prefixes.insert(row.valueWord(0));
    ASSERT_GE(prefixes.size(), 10u);
    for (uint16_t first : prefixes) {
        bus.code.fill(0);
        bus.code[0] = uint8_t(first >> 8);
        bus.code[1] = uint8_t(first);
        for (unsigned w = 0; w < 0x10000; ++w) {
            bus.code[2] = uint8_t(w >> 8);
            bus.code[3] = uint8_t(w);
            if (!check(2)) return;
        }
    }
}

} // namespace
} // namespace h8::test
