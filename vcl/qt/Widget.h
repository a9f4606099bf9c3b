// The Qt backend's drawing of a control, and the way from a control to its widget and back
// (for the backend, tests and screenshots).
#pragma once

#include <QWidget>

#include "vcl/Controls.h"

namespace vcl::detail {

class Widget {
public:
    explicit Widget(QWidget* widget) : q(widget) {}
    QWidget* const q;
};

} // namespace vcl::detail

namespace vcl::qt {

inline QWidget* WidgetOf(const TControl* control) { return control->NativeWidget()->q; }
// The control that `widget` (or the nearest of its parents) draws, or nullptr.
TControl* ControlOf(const QWidget* widget);

} // namespace vcl::qt
