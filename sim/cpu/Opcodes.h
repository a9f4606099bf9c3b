#pragma once
// The H8/300H opcode space, described once: each row is one instruction form with the bits
// that identify it (value and mask over its first one to three words), its length, its
// mnemonic and operands as the GNU tools print them, and the core's handler. The core's
// dispatcher (Cpu.cpp) and the disassembler (Disassembler.cpp) are both built from it, so an
// encoding is undefined exactly when no row matches it.
#include <cstdint>
#include <span>
#include <string_view>

namespace h8 {

class Cpu;

// What a handler receives: the address of the instruction and the opcode words the
// dispatcher has fetched (those its row's pattern covers; the others are 0). A handler
// fetches the words after them (immediates, displacements, addresses) itself.
struct Insn {
    // One integer, so that it travels in a register: word n in bits 16n to 16n+15, the
    // address in bits 48-63.
    uint64_t bits;

    static Insn first(uint16_t addr, uint16_t w) { return {uint64_t(addr) << 48 | w}; }
    void add(unsigned n, uint16_t word) { bits |= uint64_t(word) << 16 * n; }
    uint16_t addr() const { return uint16_t(bits >> 48); }
    uint16_t w(unsigned n) const { return uint16_t(bits >> 16 * n); }
    // The fields of the first word: its bytes and its low two nibbles (the usual register
    // fields).
    unsigned hi() const { return unsigned(bits >> 8) & 0xFF; }
    unsigned lo() const { return unsigned(bits) & 0xFF; }
    unsigned rs() const { return unsigned(bits >> 4) & 15; }
    unsigned rd() const { return unsigned(bits) & 15; }
};

// How an operand is written; `at` says where its field is: a nibble index counted from the
// instruction's first nibble (0 is the high nibble of the first byte) for register fields
// and bit numbers, a byte offset for numbers and addresses.
enum class Form : uint8_t {
    None,
    R8,        // r0h-r7l from a 4-bit field
    R16,       // r0-r7, e0-e7
    R32,       // er0-er7 from the low 3 bits
    Ccr,       // the condition-code register
    Count,     // #1, #2, #4 of ADDS/SUBS/INC/DEC: `at` is the value itself
    Imm3,      // #0-#7 from the low 3 bits of a nibble: bit numbers, TRAPA vectors
    Imm8,      // #xx:8
    Imm16,     // #xx:16
    Imm32,     // #xx:32
    AtReg,     // @ERn
    PostInc,   // @ERn+
    PreDec,    // @-ERn
    RegDisp16, // @(d:16,ERn): register nibble in `at`, displacement at byte `disp`
    RegDisp24, // @(d:24,ERn), printed as 32 bits as the tools do
    Abs8,      // @aa:8 in the top page
    Abs16,     // @aa:16
    Abs24,     // @aa:24 of JMP and JSR: 24 bits from byte `at`
    Abs32,     // @aa:24 of MOV, printed from its 32-bit field as the tools do
    AbsInd8,   // @@aa:8
    Disp8,     // d:8 branch displacement
    Disp16,    // d:16 branch displacement
};

struct Operand {
    Form form = Form::None;
    uint8_t at = 0;
    uint8_t disp = 0;
};

struct Opcode {
    uint64_t value; // the opcode words, the first one highest
    uint64_t mask;  // its first word is never 0, so it tells how many words the pattern covers
    uint8_t length; // bytes of the whole instruction
    std::string_view mnemonic;
    Operand src, dst;        // as the tools print them: "src,dst"; a lone operand is dst
    bool (Cpu::*exec)(Insn); // the core's handler
    uint8_t words = 0;       // how many words value and mask cover, 1 to 3: filled in from mask

    // Word n (0 = first) of the pattern.
    uint16_t valueWord(unsigned n) const { return uint16_t(value >> 16 * (words - 1 - n)); }
    uint16_t maskWord(unsigned n) const { return uint16_t(mask >> 16 * (words - 1 - n)); }
};

// Every row; no two match the same words.
std::span<const Opcode> opcodes();

} // namespace h8
