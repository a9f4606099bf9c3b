// Text, exceptions and number formatting shared by every layer above the framework.
// QtCore only; nothing here touches a widget.
#pragma once

#include <exception>
#include <string>

// Text is UTF-8 throughout; the name stays as the window code knows it.
using AnsiString = std::string;

// The framework's exception class: carries one message text, shown as written in the
// standard exception message box.
class Exception : public std::exception {
public:
    explicit Exception(AnsiString message);
    const AnsiString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    AnsiString message_;
};

// Decimal text of a signed value: "-12", "0", "480".
AnsiString IntToStr(long long value);

// Upper-case hexadecimal, zero-padded on the left to at least `digits` digits and longer
// when the value needs more: IntToHex(0x8000, 4) == "8000", IntToHex(0x1A, 4) == "001A",
// IntToHex(0x12345, 4) == "12345". `digits` below 1 is taken as 1.
AnsiString IntToHex(unsigned long long value, int digits);
