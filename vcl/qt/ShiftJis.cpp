// Shift-JIS decoding through Qt (ICU).
#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include "vcl/Platform.h"

namespace vcl::detail {

std::string DecodeShiftJis(const std::string& bytes, bool subInFile) {
    // A Qt without ICU has no such decoder; Latin-1 then at least keeps every byte visible.
    QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder sjis("Shift_JIS");
    QString text = sjis.isValid() ? QString(sjis.decode(raw)) : QString::fromLatin1(raw);
    // ICU puts the control character SUB where a byte is no Shift-JIS; a text box shows
    // nothing for it, so make it the visible replacement mark.
    if (sjis.isValid() && !subInFile) text.replace(QChar(0x1A), QChar::ReplacementCharacter);
    QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

} // namespace vcl::detail
