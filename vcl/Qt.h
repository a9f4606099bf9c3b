// Conversions and set-up shared by the widget side of the framework (internal).
#pragma once

#include <QString>

#include "vcl/SysUtils.h"

namespace vcl::detail {

inline QString ToQ(const AnsiString& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline AnsiString FromQ(const QString& s) {
    QByteArray b = s.toUtf8();
    return AnsiString(b.constData(), static_cast<std::size_t>(b.size()));
}

// Registers the stand-ins for the Windows Japanese faces once a Qt application exists.
void EnsureFonts();

} // namespace vcl::detail
