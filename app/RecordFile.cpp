#include "app/RecordFile.h"

#include <cstddef>
#include <string_view>

#include "app/Flash.h"

namespace {

constexpr char DosEndOfFile = '\x1A';

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Address bytes of each record type; 0 for the reserved type 4, whose layout no one defines.
// S0's "address" is the header's (usually 0000), S5's and S6's the record count, S7-S9's the
// entry point.
constexpr int AddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

struct Record {
    TRecordFault fault = rfNone;
    bool flashData = false;
};

Record CheckRecord(std::string_view r) {
    if (r.empty() || r[0] != 'S') return {rfNoRecordMark};
    if (r.size() < 2 || r[1] < '0' || r[1] > '9') return {rfBadType};
    const int type = r[1] - '0';
    const int addressBytes = AddressBytes[type];
    if (addressBytes == 0) return {rfBadType};
    for (std::size_t i = 2; i < r.size(); ++i)
        if (HexValue(r[i]) < 0) return {rfBadDigit};

    const auto byteAt = [&r](std::size_t i) { return 16 * HexValue(r[i]) + HexValue(r[i + 1]); };
    if (r.size() < 4) return {rfShort};
    const int count = byteAt(2);
    const std::size_t digits = r.size() - 4;
    if (digits < 2 * static_cast<std::size_t>(count)) return {rfShort};
    if (digits > 2 * static_cast<std::size_t>(count)) return {rfLong};
    if (count < addressBytes + 1) return {rfCountTooSmall};

    // Count, address, data and checksum together sum to 0xFF in their low 8 bits.
    int sum = 0;
    for (std::size_t i = 2; i < r.size(); i += 2) sum += byteAt(i);
    if ((sum & 0xFF) != 0xFF) return {rfChecksum};

    if (type < 1 || type > 3) return {};
    std::uint32_t address = 0;
    for (int k = 0; k < addressBytes; ++k)
        address = address << 8 | static_cast<std::uint32_t>(byteAt(4 + 2 * static_cast<std::size_t>(k)));
    const int dataBytes = count - addressBytes - 1;
    return {rfNone, dataBytes > 0 && address <= FlashEnd};
}

// RecordOfLine without a copy: the checker looks at lines of any length.
std::string_view RecordView(std::string_view line, bool last) {
    std::size_t begin = 0, end = line.size();
    while (begin < end && IsBlank(line[begin])) ++begin;
    while (end > begin && IsBlank(line[end - 1])) --end;
    if (last && end > begin && line[end - 1] == DosEndOfFile) {
        --end;
        while (end > begin && IsBlank(line[end - 1])) --end;
    }
    return line.substr(begin, end - begin);
}

} // namespace

AnsiString RecordOfLine(const AnsiString& line, bool last) { return AnsiString(RecordView(line, last)); }

bool TRecordFileChecker::Add(const AnsiString& line) {
    if (bad_) return false;
    const int index = index_++;
    const std::string_view r = RecordView(line, false);
    if (r.empty()) return true;
    const auto refuse = [this, index](int at, TRecordFault fault) {
        bad_ = true;
        check_.Line = at + 1;
        check_.Fault = fault;
        check_.FlashData = false;
        check_.LastLine = index;
        waiting_ = -1;
        return false;
    };
    // A line after the waiting one: the waiting line was not the last after all.
    if (waiting_ >= 0) return refuse(waiting_, waitingOther_);

    const Record rec = CheckRecord(r);
    check_.LastLine = index;
    if (rec.fault == rfNone) {
        check_.FlashData = check_.FlashData || rec.flashData;
        return true;
    }
    const std::string_view withoutMark = RecordView(line, true);
    if (withoutMark == r) return refuse(index, rec.fault);
    // A mark on a line of its own leaves nothing to check.
    const Record last = withoutMark.empty() ? Record{} : CheckRecord(withoutMark);
    waiting_ = index;
    waitingLast_ = last.fault;
    waitingOther_ = rec.fault;
    waitingFlash_ = last.flashData;
    return true;
}

TRecordFileCheck TRecordFileChecker::Result() const {
    if (waiting_ < 0) return check_;
    TRecordFileCheck result = check_;
    if (waitingLast_ != rfNone) {
        result.Line = waiting_ + 1;
        result.Fault = waitingLast_;
        result.FlashData = false;
    } else {
        result.FlashData = result.FlashData || waitingFlash_;
    }
    return result;
}

TRecordFileCheck CheckRecordFile(const TStrings& lines) {
    TRecordFileChecker checker;
    for (int i = 0; i < lines.Count && checker.Add(lines[i]); ++i) {}
    return checker.Result();
}
