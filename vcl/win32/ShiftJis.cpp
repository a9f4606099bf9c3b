// Shift-JIS decoding through the system's code page 932.
#include "vcl/Platform.h"
#include "vcl/win32/Win32.h"

namespace vcl::detail {

namespace {

constexpr UINT kShiftJis = 932;

bool LeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Appends the UTF-16 of `size` bytes when they are all good Shift-JIS.
bool DecodeStrict(const char* bytes, int size, std::wstring& out) {
    const int n = MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0);
    if (n <= 0) return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS, bytes, size, out.data() + at, n);
    return true;
}

} // namespace

std::string DecodeShiftJis(const std::string& bytes, bool subInFile) {
    (void)subInFile; // the system's decoder never makes a SUB of its own
    std::wstring text;
    if (bytes.empty()) return {};
    if (!DecodeStrict(bytes.data(), static_cast<int>(bytes.size()), text)) {
        // Some bytes are no Shift-JIS: character by character, each bad one a visible mark
        // (the system would put its own default character, "・", which reads as text).
        text.clear();
        for (std::size_t i = 0; i < bytes.size();) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            const int size = LeadByte(c) && i + 1 < bytes.size() ? 2 : 1;
            if (DecodeStrict(bytes.data() + i, size, text)) {
                i += static_cast<std::size_t>(size);
            } else {
                text += L'\xFFFD';
                ++i;
            }
        }
    }
    return vcl::win32::Narrow(text);
}

} // namespace vcl::detail
