#include "TextLines.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

namespace vcl::detail {

bool IsValidUtf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned c = *p++;
        if (c < 0x80) continue;
        int more;
        unsigned min;
        unsigned cp;
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            min = 0x80;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            min = 0x800;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            min = 0x10000;
            cp = c & 0x07;
        } else return false;
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i) {
            unsigned t = *p++;
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

std::string DecodeText(const std::string& bytes) {
    if (IsValidUtf8(bytes)) {
        if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
        return bytes;
    }
    // Files written on the original system are Shift-JIS. Qt decodes it through ICU; a Qt
    // without ICU has no such decoder, and Latin-1 then at least keeps every byte visible.
    QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder sjis("Shift_JIS");
    QString text = sjis.isValid() ? QString(sjis.decode(raw)) : QString::fromLatin1(raw);
    // ICU puts the control character SUB where a byte is no Shift-JIS; a text box shows
    // nothing for it, so make it the visible replacement mark.
    if (sjis.isValid() && !raw.contains('\x1A')) text.replace(QChar(0x1A), QChar::ReplacementCharacter);
    QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.emplace_back(text, start, i - start);
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.emplace_back(text, start, text.size() - start);
    return lines;
}

} // namespace vcl::detail
