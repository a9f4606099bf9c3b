// Decoding and line splitting of text files (inside the framework only).
#pragma once

#include <string>
#include <vector>

namespace vcl::detail {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool IsValidUtf8(const std::string& bytes);

// The bytes as UTF-8 text: unchanged when valid UTF-8 (without a leading byte-order mark),
// otherwise decoded as Shift-JIS.
std::string DecodeText(const std::string& bytes);

// Lines ending at LF, CRLF or CR; a break at the very end opens no further line.
std::vector<std::string> SplitLines(const std::string& text);

} // namespace vcl::detail
