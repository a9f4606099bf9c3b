// Conversions and set-up shared by the widget side of the framework (internal).
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include "vcl/Controls.h"
#include "vcl/SysUtils.h"

namespace vcl::detail {

inline QString ToQ(const AnsiString& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline AnsiString FromQ(const QString& s) {
    QByteArray b = s.toUtf8();
    return AnsiString(b.constData(), static_cast<std::size_t>(b.size()));
}

// The font that draws a face the window code names: a Windows face that is not installed
// here is drawn with an installed one of the same kind (fixed or proportional pitch).
QFont ScreenFont(const QString& name, TFontCharset charset);
// The first installed one of `faces`, else any face of that pitch.
QFont FaceFont(const QStringList& faces, bool fixed);

} // namespace vcl::detail
