#include "sim/cpu/Disassembler.h"

#include <cstdio>

namespace h8 {

namespace {

constexpr std::string_view kBranch[16] = {"bra", "brn", "bhi", "bls", "bcc", "bcs", "bne", "beq",
                                          "bvc", "bvs", "bpl", "bmi", "bge", "blt", "bgt", "ble"};

struct Reader {
    const uint8_t* code;
    size_t size;
    bool has(unsigned bytes) const { return size >= bytes; }
    uint16_t word(unsigned at) const { return uint16_t(code[at] << 8 | code[at + 1]); }
};

Decoded ok(std::string_view m, unsigned len) { return {m, len}; }
constexpr Decoded kBad{};

// The bit instructions after 7C/7D/7E/7F or on a register: opc is the opcode byte and arg
// the byte after it.
std::string_view bitName(unsigned opc, unsigned arg) {
    bool inv = arg & 0x80;
    switch (opc) {
    case 0x60: return "bset";
    case 0x61: return "bnot";
    case 0x62: return "bclr";
    case 0x63: return "btst";
    case 0x67: return inv ? "bist" : "bst";
    case 0x70: return inv ? "" : "bset";
    case 0x71: return inv ? "" : "bnot";
    case 0x72: return inv ? "" : "bclr";
    case 0x73: return inv ? "" : "btst";
    case 0x74: return inv ? "bior" : "bor";
    case 0x75: return inv ? "bixor" : "bxor";
    case 0x76: return inv ? "biand" : "band";
    case 0x77: return inv ? "bild" : "bld";
    default: return "";
    }
}

// Memory forms of MOV (and of LDC/STC with ccr): w is the mode word at offset `at`.
Decoded movMem(const Reader& r, unsigned at, unsigned bits, bool ccr, std::string_view name) {
    if (!r.has(at + 2)) return kBad;
    uint16_t w = r.word(at);
    unsigned op = w >> 8, lo = w & 0xFF;
    auto badReg = [&](unsigned reg) { return ccr ? reg != 0 : (bits == 32 && (reg & 8)); };
    if (op != 0x78 && (op & 1) != (bits == 8 ? 0u : 1u)) return kBad;
    unsigned len;
    switch (op & 0xFE) {
    case 0x68:
    case 0x6C:
        if (badReg(lo & 15)) return kBad;
        len = at + 2;
        break;
    case 0x6E:
        if (badReg(lo & 15)) return kBad;
        len = at + 4;
        break;
    case 0x6A: {
        unsigned mode = lo >> 4;
        if (badReg(lo & 15)) return kBad;
        if (mode == 0 || mode == 8) len = at + 4;
        else if (mode == 2 || mode == 0xA) len = at + 6;
        else if (bits == 8 && !ccr && at == 0 && mode == 4) return r.has(4) ? ok("movfpe", 4) : kBad;
        else if (bits == 8 && !ccr && at == 0 && mode == 0xC) return r.has(4) ? ok("movtpe", 4) : kBad;
        else return kBad;
        break;
    }
    case 0x78: {
        if ((lo & (bits == 32 ? 0x0F : 0x8F)) || !r.has(at + 4)) return kBad;
        uint16_t w2 = r.word(at + 2);
        unsigned mode = w2 >> 4 & 15;
        if ((w2 >> 8) != (bits == 8 ? 0x6Au : 0x6Bu) || (mode != 2 && mode != 0xA)) return kBad;
        if (badReg(w2 & 15)) return kBad;
        len = at + 8;
        break;
    }
    default: return kBad;
    }
    // PUSH and POP are MOV to @-ER7 and from @ER7+, and the tools print them so.
    if (ccr) name = (lo & 0x80) || (op == 0x78 && (r.word(at + 2) & 0x80)) ? "stc" : "ldc";
    return r.has(len) ? ok(name, len) : kBad;
}

} // namespace

Decoded decode(const uint8_t* code, size_t size) {
    Reader r{code, size};
    if (!r.has(2)) return kBad;
    const uint16_t w = r.word(0);
    const unsigned hi = w >> 8, lo = w & 0xFF, rs = lo >> 4, rd = lo & 15;
    auto two = [&](std::string_view m) { return ok(m, 2); };
    auto need = [&](std::string_view m, unsigned len) { return r.has(len) ? ok(m, len) : kBad; };
    auto longPair = [&](std::string_view m) { return (rs & 8) && !(rd & 8) ? two(m) : kBad; };

    switch (hi) {
    case 0x00: return lo ? kBad : two("nop");
    case 0x01: {
        if (lo == 0x00) return movMem(r, 2, 32, false, "mov.l");
        if (lo == 0x40) return movMem(r, 2, 16, true, "ldc");
        if (lo == 0x80) return two("sleep");
        if (!r.has(4)) return kBad;
        uint16_t w2 = r.word(2);
        unsigned op2 = w2 >> 8, a = w2 & 0xFF;
        if (lo == 0xC0 && op2 == 0x50) return ok("mulxs.b", 4);
        if (lo == 0xC0 && op2 == 0x52 && !(a & 8)) return ok("mulxs.w", 4);
        if (lo == 0xD0 && op2 == 0x51) return ok("divxs.b", 4);
        if (lo == 0xD0 && op2 == 0x53 && !(a & 8)) return ok("divxs.w", 4);
        if (lo == 0xF0 && !(a & 0x88)) {
            if (op2 == 0x64) return ok("or.l", 4);
            if (op2 == 0x65) return ok("xor.l", 4);
            if (op2 == 0x66) return ok("and.l", 4);
        }
        return kBad;
    }
    case 0x02: return rs ? kBad : two("stc");
    case 0x03: return rs ? kBad : two("ldc");
    case 0x04: return two("orc");
    case 0x05: return two("xorc");
    case 0x06: return two("andc");
    case 0x07: return two("ldc");
    case 0x08: return two("add.b");
    case 0x09: return two("add.w");
    case 0x0A: return rs == 0 ? two("inc.b") : longPair("add.l");
    case 0x0B:
        switch (rs) {
        case 0x0:
        case 0x8:
        case 0x9: return rd & 8 ? kBad : two("adds");
        case 0x5:
        case 0xD: return two("inc.w");
        case 0x7:
        case 0xF: return rd & 8 ? kBad : two("inc.l");
        default: return kBad;
        }
    case 0x0C: return two("mov.b");
    case 0x0D: return two("mov.w");
    case 0x0E: return two("addx");
    case 0x0F: return rs == 0 ? two("daa") : longPair("mov.l");
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13: {
        static constexpr std::string_view names[4][2][3] = {
            {{"shll.b", "shll.w", "shll.l"}, {"shal.b", "shal.w", "shal.l"}},
            {{"shlr.b", "shlr.w", "shlr.l"}, {"shar.b", "shar.w", "shar.l"}},
            {{"rotxl.b", "rotxl.w", "rotxl.l"}, {"rotl.b", "rotl.w", "rotl.l"}},
            {{"rotxr.b", "rotxr.w", "rotxr.l"}, {"rotr.b", "rotr.w", "rotr.l"}},
        };
        unsigned size = rs & 7;
        if (size == 2 || size > 3 || (size == 3 && (rd & 8))) return kBad;
        return two(names[hi - 0x10][rs >> 3][size == 3 ? 2 : size]);
    }
    case 0x14: return two("or.b");
    case 0x15: return two("xor.b");
    case 0x16: return two("and.b");
    case 0x17: {
        static constexpr std::string_view names[16] = {"not.b", "not.w",  "",      "not.l", "", "extu.w",
                                                       "",      "extu.l", "neg.b", "neg.w", "", "neg.l",
                                                       "",      "exts.w", "",      "exts.l"};
        if (names[rs].empty() || ((rs & 3) == 3 && (rd & 8))) return kBad;
        return two(names[rs]);
    }
    case 0x18: return two("sub.b");
    case 0x19: return two("sub.w");
    case 0x1A: return rs == 0 ? two("dec.b") : longPair("sub.l");
    case 0x1B:
        switch (rs) {
        case 0x0:
        case 0x8:
        case 0x9: return rd & 8 ? kBad : two("subs");
        case 0x5:
        case 0xD: return two("dec.w");
        case 0x7:
        case 0xF: return rd & 8 ? kBad : two("dec.l");
        default: return kBad;
        }
    case 0x1C: return two("cmp.b");
    case 0x1D: return two("cmp.w");
    case 0x1E: return two("subx");
    case 0x1F: return rs == 0 ? two("das") : longPair("cmp.l");
    case 0x50: return two("mulxu.b");
    case 0x51: return two("divxu.b");
    case 0x52: return rd & 8 ? kBad : two("mulxu.w");
    case 0x53: return rd & 8 ? kBad : two("divxu.w");
    case 0x54: return lo == 0x70 ? two("rts") : kBad;
    case 0x55: return two("bsr");
    case 0x56: return lo == 0x70 ? two("rte") : kBad;
    case 0x57: return lo & 0xCF ? kBad : two("trapa");
    case 0x58: return rd ? kBad : need(kBranch[rs], 4);
    case 0x59: return lo & 0x8F ? kBad : two("jmp");
    case 0x5A: return need("jmp", 4);
    case 0x5B: return two("jmp");
    case 0x5C: return lo ? kBad : need("bsr", 4);
    case 0x5D: return lo & 0x8F ? kBad : two("jsr");
    case 0x5E: return need("jsr", 4);
    case 0x5F: return two("jsr");
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x67:
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x77: {
        std::string_view m = bitName(hi, lo);
        return m.empty() ? kBad : two(m);
    }
    case 0x64: return two("or.w");
    case 0x65: return two("xor.w");
    case 0x66: return two("and.w");
    case 0x68:
    case 0x6A:
    case 0x6C:
    case 0x6E: return movMem(r, 0, 8, false, "mov.b");
    case 0x69:
    case 0x6B:
    case 0x6D:
    case 0x6F: return movMem(r, 0, 16, false, "mov.w");
    case 0x78:
        if (!r.has(4)) return kBad;
        return (r.word(2) >> 8) == 0x6A ? movMem(r, 0, 8, false, "mov.b") : movMem(r, 0, 16, false, "mov.w");
    case 0x79: {
        static constexpr std::string_view names[7] = {"mov.w", "add.w", "cmp.w", "sub.w",
                                                      "or.w",  "xor.w", "and.w"};
        return rs > 6 ? kBad : need(names[rs], 4);
    }
    case 0x7A: {
        static constexpr std::string_view names[7] = {"mov.l", "add.l", "cmp.l", "sub.l",
                                                      "or.l",  "xor.l", "and.l"};
        return rs > 6 || (rd & 8) ? kBad : need(names[rs], 6);
    }
    case 0x7B:
        if (!r.has(4) || r.word(2) != 0x598F) return kBad;
        if (lo == 0x5C) return ok("eepmov.b", 4);
        if (lo == 0xD4) return ok("eepmov.w", 4);
        return kBad;
    case 0x7C:
    case 0x7D:
    case 0x7E:
    case 0x7F: {
        if ((hi <= 0x7D && (lo & 0x8F)) || !r.has(4)) return kBad;
        uint16_t w2 = r.word(2);
        unsigned opc = w2 >> 8, arg = w2 & 0xFF;
        bool writes = hi & 1;
        bool allowed = writes ? (opc == 0x60 || opc == 0x61 || opc == 0x62 || opc == 0x67 || opc == 0x70 ||
                                 opc == 0x71 || opc == 0x72)
                              : (opc == 0x63 || (opc >= 0x73 && opc <= 0x77));
        if (!allowed || (arg & 0x0F)) return kBad;
        std::string_view m = bitName(opc, arg);
        return m.empty() ? kBad : ok(m, 4);
    }
    default: break;
    }
    switch (hi >> 4) {
    case 0x2:
    case 0x3: return two("mov.b");
    case 0x4: return two(kBranch[hi & 15]);
    case 0x8: return two("add.b");
    case 0x9: return two("addx");
    case 0xA: return two("cmp.b");
    case 0xB: return two("subx");
    case 0xC: return two("or.b");
    case 0xD: return two("xor.b");
    case 0xE: return two("and.b");
    case 0xF: return two("mov.b");
    default: return kBad;
    }
}

} // namespace h8

namespace h8 {

namespace {

std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%x", v);
    return s;
}
std::string r8(unsigned n) { return "r" + std::to_string(n & 7) + (n & 8 ? "l" : "h"); }
std::string r16(unsigned n) { return (n & 8 ? "e" : "r") + std::to_string(n & 7); }
std::string r32(unsigned n) { return "er" + std::to_string(n & 7); }
std::string reg(unsigned bits, unsigned n) { return bits == 8 ? r8(n) : bits == 16 ? r16(n) : r32(n); }

// The memory operand of a MOV/LDC/STC mode word at `at`, and the register field it names.
std::string memOperand(const Reader& r, unsigned at, unsigned* dataReg, bool* store) {
    uint16_t w = r.word(at);
    unsigned op = w >> 8, lo = w & 0xFF;
    std::string ern = r32(lo >> 4);
    switch (op & 0xFE) {
    case 0x68: *store = lo & 0x80, *dataReg = lo & 15; return "@" + ern;
    case 0x6C: *store = lo & 0x80, *dataReg = lo & 15; return *store ? "@-" + ern : "@" + ern + "+";
    case 0x6E: *store = lo & 0x80, *dataReg = lo & 15; return "@(" + hex(r.word(at + 2)) + ":16," + ern + ")";
    case 0x6A:
        *store = lo & 0x80, *dataReg = lo & 15;
        if ((lo >> 4 & 7) == 0 || (lo >> 4 & 7) == 4) return "@" + hex(r.word(at + 2)) + ":16";
        return "@" + hex(uint32_t(r.word(at + 2)) << 16 | r.word(at + 4)) + ":32";
    default: { // 78: @(d:24,ERn), direction and register in the second word
        uint16_t w2 = r.word(at + 2);
        *store = w2 & 0x80, *dataReg = w2 & 15;
        return "@(" + hex(uint32_t(r.word(at + 4)) << 16 | r.word(at + 6)) + ":32," + ern + ")";
    }
    }
}

std::string branch(int disp, uint16_t next) {
    std::string rel = disp == 0  ? ".0"
                      : disp > 0 ? ".+" + std::to_string(disp)
                                 : ".-" + std::to_string(-disp);
    return rel + " (" + hex(uint16_t(next + disp)) + ")";
}

std::string operands(const Reader& r, uint16_t pc, unsigned len) {
    const uint16_t w = r.word(0);
    const unsigned hi = w >> 8, lo = w & 0xFF, rs = lo >> 4, rd = lo & 15;
    const uint16_t next = uint16_t(pc + len);
    auto bitArg = [&](unsigned opc, unsigned arg) {
        return opc < 0x64 ? r8(arg >> 4) : "#" + hex(arg >> 4 & 7);
    };
    switch (hi) {
    case 0x00:
    case 0x54:
    case 0x56: return "";
    case 0x01: {
        if (lo == 0x80) return "";
        if (lo == 0x00 || lo == 0x40) {
            unsigned data;
            bool store;
            std::string mem = memOperand(r, 2, &data, &store);
            std::string regText = lo == 0x40 ? "ccr" : r32(data);
            return store ? regText + "," + mem : mem + "," + regText;
        }
        unsigned a = r.word(2) & 0xFF;
        if (lo == 0xF0) return r32(a >> 4) + "," + r32(a);
        bool wide = (r.word(2) >> 8) & 2; // MULXS/DIVXS .W
        return wide ? r16(a >> 4) + "," + r32(a) : r8(a >> 4) + "," + r16(a);
    }
    case 0x02: return "ccr," + r8(rd);
    case 0x03: return r8(rd) + ",ccr";
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: return "#" + hex(lo) + ",ccr";
    case 0x0A:
    case 0x1A:
        if (rs == 0) return r8(rd);
        return r32(rs) + "," + r32(rd);
    case 0x0B:
    case 0x1B:
        if (rs == 0 || rs == 8 || rs == 9)
            return "#" + std::to_string(rs == 0 ? 1 : rs == 8 ? 2 : 4) + "," + r32(rd);
        return "#" + std::to_string(rs & 8 ? 2 : 1) + "," + (rs & 2 ? r32(rd) : r16(rd));
    case 0x0F:
    case 0x1F:
        if (rs == 0) return r8(rd);
        return r32(rs) + "," + r32(rd);
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13: return reg((rs & 3) == 0 ? 8 : (rs & 3) == 1 ? 16 : 32, rd);
    case 0x17: return reg((rs & 3) == 0 ? 8 : (rs & 3) == 1 ? 16 : 32, rd);
    case 0x50:
    case 0x51: return r8(rs) + "," + r16(rd);
    case 0x52:
    case 0x53: return r16(rs) + "," + r32(rd);
    case 0x55: return branch(int8_t(lo), next);
    case 0x57: return "#" + hex(lo >> 4);
    case 0x58:
    case 0x5C: return branch(int16_t(r.word(2)), next);
    case 0x59:
    case 0x5D: return "@" + r32(rs);
    case 0x5A:
    case 0x5E: return "@" + hex(uint32_t(lo) << 16 | r.word(2)) + ":24";
    case 0x5B:
    case 0x5F: return "@@" + std::to_string(lo) + " (" + hex(lo) + ")";
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x67:
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x77: return bitArg(hi, lo) + "," + r8(rd);
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:
    case 0x78: {
        unsigned data;
        bool store;
        std::string mem = memOperand(r, 0, &data, &store);
        unsigned bits = (hi == 0x78 ? r.word(2) >> 8 : hi) & 1 ? 16 : 8;
        return store ? reg(bits, data) + "," + mem : mem + "," + reg(bits, data);
    }
    case 0x79: return "#" + hex(r.word(2)) + "," + r16(rd);
    case 0x7A: return "#" + hex(uint32_t(r.word(2)) << 16 | r.word(4)) + "," + r32(rd);
    case 0x7B: return "";
    case 0x7C:
    case 0x7D:
    case 0x7E:
    case 0x7F: {
        uint16_t w2 = r.word(2);
        std::string mem = hi <= 0x7D ? "@" + r32(rs) : "@" + hex(lo) + ":8";
        return bitArg(w2 >> 8, w2 & 0xFF) + "," + mem;
    }
    default: break;
    }
    switch (hi >> 4) {
    case 0x0:
    case 0x1:
    case 0x6: { // register-register forms
        unsigned bits = hi == 0x09 || hi == 0x0D || hi == 0x19 || hi == 0x1D || hi >= 0x64 ? 16 : 8;
        return reg(bits, rs) + "," + reg(bits, rd);
    }
    case 0x2: return "@" + hex(lo) + ":8," + r8(hi);
    case 0x3: return r8(hi) + ",@" + hex(lo) + ":8";
    case 0x4: return branch(int8_t(lo), next);
    default: return "#" + hex(lo) + "," + r8(hi); // 8x-Fx: byte immediates
    }
}

} // namespace

std::string disassemble(const uint8_t* code, size_t size, uint16_t pc) {
    Decoded d = decode(code, size);
    if (!d.length) return {};
    std::string text(d.mnemonic);
    std::string ops = operands(Reader{code, size}, pc, d.length);
    if (!ops.empty()) text += "\t" + ops;
    return text;
}

} // namespace h8
