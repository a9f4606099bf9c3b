// The whole-file check of an S-record file, made before a single line is decoded: a file the
// loader would have to guess about is refused as a whole, so the board never gets bytes that
// the file does not say.
#pragma once

#include <cstdint>

#include "vcl/Classes.h"

// What is wrong with a line, in the order the check looks.
enum TRecordFault : std::int32_t {
    rfNone = 0,
    rfNoRecordMark,  // the record does not begin with "S"
    rfBadType,       // no type digit after the "S", or the reserved type 4
    rfBadDigit,      // a character after the type that is not a hexadecimal digit
    rfShort,         // fewer digits than the count asks for
    rfLong,          // more digits than the count asks for
    rfCountTooSmall, // the count leaves no room for the type's address and the checksum
    rfChecksum,      // the checksum is not the ones' complement of the other bytes' sum
};

struct TRecordFileCheck {
    int Line = 0; // the first bad line, counted from 1; 0 when every line is good
    TRecordFault Fault = rfNone;
    // Some S1, S2 or S3 record puts at least one byte into the flash (0x0000-0x7FFF).
    bool FlashData = false;
    // Index (from 0) of the last line that holds more than blanks: the one line that may end
    // with a DOS end-of-file mark. -1 when there is none. For a bad file, the last line the
    // check read: the bad line, or the line after it that showed it was not the last.
    int LastLine = -1;
};

// The record a line holds: the line without the blanks (spaces, tabs) before and after it
// and, on the last line (`last`), without one DOS end-of-file mark (0x1A) at its end.
AnsiString RecordOfLine(const AnsiString& line, bool last);

// The check of CheckRecordFile made line by line as a file is read, so that a bad file is
// refused at its first bad line without the rest being read. Only a line that is good
// solely by the end-of-file mark it ends with waits for the next line that holds more than
// blanks: the mark is allowed on the last such line alone.
class TRecordFileChecker {
public:
    // The next line; false once the file is known to be bad (the lines after it change
    // nothing then).
    bool Add(const AnsiString& line);
    // The check of the lines given so far, as if they were the whole file.
    TRecordFileCheck Result() const;

private:
    TRecordFileCheck check_;
    int index_ = 0;
    bool bad_ = false;
    // A line ending with the mark waits: its fault as the last line (rfNone, or what stays
    // wrong without the mark) and as any other line.
    int waiting_ = -1;
    TRecordFault waitingLast_ = rfNone, waitingOther_ = rfNone;
    bool waitingFlash_ = false;
};

// Checks every line: empty once its record is taken out, or a well-formed S-record ("S", a
// type digit other than 4, a count, exactly that many bytes in hexadecimal digits of either
// case, room for the type's address, a matching checksum). Stops at the first bad line.
TRecordFileCheck CheckRecordFile(const TStrings& lines);
