#include "sim/cpu/Disassembler.h"

#include <cstdio>

#include "sim/cpu/Opcodes.h"

namespace h8 {

namespace {

struct Reader {
    const uint8_t* code;
    size_t size;
    uint16_t word(unsigned at) const { return uint16_t(code[at] << 8 | code[at + 1]); }
    uint32_t longword(unsigned at) const { return uint32_t(word(at)) << 16 | word(at + 2); }
    unsigned nibble(unsigned at) const { return (at & 1 ? code[at / 2] : code[at / 2] >> 4) & 15; }
};

// The row whose pattern the words at the start of the code fit, if the code holds them.
const Opcode* match(const Reader& r) {
    for (const Opcode& op : opcodes()) {
        if (r.size < 2u * op.words) continue;
        bool fits = true;
        for (unsigned n = 0; n < op.words && fits; ++n)
            fits = ((r.word(2 * n) ^ op.valueWord(n)) & op.maskWord(n)) == 0;
        if (fits) return &op;
    }
    return nullptr;
}

std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%x", v);
    return s;
}

std::string text(const Operand& o, const Reader& r, uint16_t next) {
    const unsigned n = o.at < 2 * r.size ? r.nibble(o.at) : 0;
    auto er = [&] { return "er" + std::to_string(n & 7); };
    switch (o.form) {
    case Form::None: return "";
    case Form::R8: return "r" + std::to_string(n & 7) + (n & 8 ? "l" : "h");
    case Form::R16: return (n & 8 ? "e" : "r") + std::to_string(n & 7);
    case Form::R32: return er();
    case Form::Ccr: return "ccr";
    case Form::Count: return "#" + std::to_string(o.at);
    case Form::Imm3: return "#" + hex(n & 7);
    case Form::Imm8: return "#" + hex(r.code[o.at]);
    case Form::Imm16: return "#" + hex(r.word(o.at));
    case Form::Imm32: return "#" + hex(r.longword(o.at));
    case Form::AtReg: return "@" + er();
    case Form::PostInc: return "@" + er() + "+";
    case Form::PreDec: return "@-" + er();
    case Form::RegDisp16: return "@(" + hex(r.word(o.disp)) + ":16," + er() + ")";
    case Form::RegDisp24: return "@(" + hex(r.longword(o.disp)) + ":32," + er() + ")";
    case Form::Abs8: return "@" + hex(r.code[o.at]) + ":8";
    case Form::Abs16: return "@" + hex(r.word(o.at)) + ":16";
    case Form::Abs24: return "@" + hex(uint32_t(r.code[o.at]) << 16 | r.word(o.at + 1)) + ":24";
    case Form::Abs32: return "@" + hex(r.longword(o.at)) + ":32";
    case Form::AbsInd8: return "@@" + std::to_string(r.code[o.at]) + " (" + hex(r.code[o.at]) + ")";
    case Form::Disp8:
    case Form::Disp16: {
        const int disp = o.form == Form::Disp8 ? int8_t(r.code[o.at]) : int16_t(r.word(o.at));
        const std::string rel = disp == 0  ? ".0"
                                : disp > 0 ? ".+" + std::to_string(disp)
                                           : ".-" + std::to_string(-disp);
        return rel + " (" + hex(uint16_t(next + disp)) + ")";
    }
    }
    return "";
}

} // namespace

Decoded decode(const uint8_t* code, size_t size) {
    const Opcode* op = match(Reader{code, size});
    if (!op || size < op->length) return {};
    return {op->mnemonic, op->length};
}

std::string disassemble(const uint8_t* code, size_t size, uint16_t pc) {
    const Reader r{code, size};
    const Opcode* op = match(r);
    if (!op || size < op->length) return {};
    const uint16_t next = uint16_t(pc + op->length);
    std::string out(op->mnemonic);
    const std::string src = text(op->src, r, next), dst = text(op->dst, r, next);
    if (!dst.empty()) out += "\t" + (src.empty() ? dst : src + "," + dst);
    return out;
}

} // namespace h8
