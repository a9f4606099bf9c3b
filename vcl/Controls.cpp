#include "vcl/Controls.h"

#include <algorithm>
#include <cstdlib>

#include "vcl/Widget.h"

// --- TFont ---------------------------------------------------------------------------

TFont::TFont(TControl* control)
    : Name([this] { return own_ ? name_ : vcl::detail::InheritedFont(control_->widget_).name; },
           [this](const AnsiString& v) {
               Own();
               name_ = v;
               Apply();
           }),
      Height(
          [this] {
              if (own_) return height_;
              return vcl::detail::InheritedFont(control_->widget_).height;
          },
          [this](const int& v) {
              Own();
              height_ = v;
              Apply();
          }),
      Size(
          [this] {
              int h = Height;
              return (std::abs(h) * 72 + 48) / 96; // laid out at 96 pixels per inch
          },
          [this](const int& v) {
              Own();
              height_ = -((v * 96 + 36) / 72);
              Apply();
          }),
      Charset([this] { return charset_; },
              [this](const TFontCharset& v) {
                  Own();
                  charset_ = v;
                  Apply();
              }),
      Color([this] { return color_; },
            [this](const TColor& v) {
                Own();
                color_ = v;
                Apply();
            }),
      Style([this] { return style_; },
            [this](const TFontStyles& v) {
                Own();
                style_ = v;
                Apply();
            }),
      control_(control) {}

void TFont::Own() {
    if (own_) return;
    // A control with its parent's font takes over all of it, then changes what is set.
    const vcl::detail::FontSpec inherited = vcl::detail::InheritedFont(control_->widget_);
    name_ = inherited.name;
    height_ = inherited.height;
    own_ = true;
}

void TFont::Apply() {
    vcl::detail::ApplyFont(control_, {name_, height_, charset_, color_, style_});
    control_->FontChanged();
}

// --- TControl ------------------------------------------------------------------------

TControl::TControl(TComponent* Owner, vcl::detail::Widget* widget, bool topLevel)
    : TComponent(Owner),
      Parent([this] { return parent_; }, [this](TWinControl* const& p) { SetParentControl(p); }),
      Left([this] { return left_; }, [this](const int& v) { SetBounds(v, top_, width_, height_); }),
      Top([this] { return top_; }, [this](const int& v) { SetBounds(left_, v, width_, height_); }),
      Width([this] { return width_; }, [this](const int& v) { SetBounds(left_, top_, v, height_); }),
      Height([this] { return height_; }, [this](const int& v) { SetBounds(left_, top_, width_, v); }),
      Enabled([this] { return enabled_; },
              [this](const bool& v) {
                  if (!v) ReleaseFocus();
                  enabled_ = v;
                  vcl::detail::SetWidgetEnabled(widget_, v);
              }),
      Visible([this] { return visible_; }, [this](const bool& v) { SetVisible(v); }),
      Caption([this] { return GetCaption(); }, [this](const AnsiString& v) { SetCaption(v); }),
      Font(new TFont(this)),
      widget_(widget),
      font_(Font) {
    vcl::detail::BindWidget(this, widget_);
    if (!topLevel) {
        if (auto* owner = dynamic_cast<TWinControl*>(Owner)) SetParentControl(owner);
    }
}

TControl::~TControl() {
    if (parent_ != nullptr) parent_->RemoveControl(this);
    ReleaseFocus();
    vcl::detail::DestroyWidget(widget_);
}

void TControl::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    ApplyBounds();
}

void TControl::ApplyBounds() { vcl::detail::SetWidgetGeometry(widget_, left_, top_, width_, height_); }

AnsiString TControl::GetCaption() const { return caption_; }

void TControl::SetCaption(const AnsiString& text) { caption_ = text; }

void TControl::ReleaseFocus() { vcl::detail::MoveFocusOutOf(widget_); }

void TControl::SetVisible(bool visible) {
    if (!visible) ReleaseFocus();
    visible_ = visible;
    // A control without a parent has no place to be shown; it would become a window.
    if (parent_ != nullptr) vcl::detail::SetWidgetVisible(widget_, visible);
}

void TControl::SetParentControl(TWinControl* parent) {
    if (parent == parent_) return;
    if (parent_ != nullptr) parent_->RemoveControl(this);
    parent_ = parent;
    vcl::detail::SetWidgetParent(widget_, parent != nullptr ? parent->widget_ : nullptr);
    ApplyBounds();
    if (parent_ != nullptr) {
        parent_->AddControl(this);
        vcl::detail::SetWidgetVisible(widget_, visible_);
    }
}

void TControl::Dispatch(const TNotifyEvent& handler) {
    if (!handler) return;
    try {
        handler(this);
    } catch (...) {
        vcl::ReportException(this, std::current_exception());
    }
}

// --- TWinControl ---------------------------------------------------------------------

TWinControl::TWinControl(TComponent* Owner, vcl::detail::Widget* widget, bool topLevel)
    : TControl(Owner, widget, topLevel),
      TabOrder([this] { return GetTabOrder(); }, [this](const int& v) { SetTabOrder(v); }),
      TabStop([this] { return tabStop_; },
              [this](const bool& v) {
                  tabStop_ = v;
                  vcl::detail::SetWidgetTabStop(NativeWidget(), v);
                  if (Parent.Get() != nullptr) Parent.Get()->RebuildTabChain();
              }) {
    if (TWinControl* parent = Parent) {
        parent->tabList_.push_back(this);
        parent->RebuildTabChain();
    }
}

TWinControl::~TWinControl() {
    // Controls placed here may outlive this one (their owner destroys them later); take
    // their widgets out of ours so that deleting our widget does not delete theirs.
    for (TControl* c : controls_) {
        c->parent_ = nullptr;
        vcl::detail::SetWidgetVisible(c->widget_, false);
        vcl::detail::SetWidgetParent(c->widget_, nullptr);
    }
}

void TWinControl::AddControl(TControl* control) {
    controls_.push_back(control);
    // A control placed by its constructor is not yet known as windowed here; it joins the
    // tab order from TWinControl's constructor instead.
    if (auto* w = dynamic_cast<TWinControl*>(control)) {
        tabList_.push_back(w);
        RebuildTabChain();
    }
}

void TWinControl::RemoveControl(TControl* control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
    tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), control), tabList_.end());
}

int TWinControl::GetTabOrder() const {
    TWinControl* parent = Parent;
    if (parent == nullptr) return -1;
    auto& list = parent->tabList_;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int order) {
    TWinControl* parent = Parent;
    if (parent == nullptr) return;
    auto& list = parent->tabList_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    const auto at = static_cast<std::size_t>(std::clamp(order, 0, static_cast<int>(list.size())));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), this);
    parent->RebuildTabChain();
}

void TWinControl::RebuildTabChain() {
    const TWinControl* top = this;
    while (top->parent_ != nullptr) top = top->parent_;
    vcl::detail::OrderTabChain(top->TabOrderList());
}

std::vector<TWinControl*> TWinControl::TabOrderList() const {
    std::vector<TWinControl*> list;
    for (TWinControl* c : tabList_) {
        list.push_back(c);
        const std::vector<TWinControl*> inner = c->TabOrderList();
        list.insert(list.end(), inner.begin(), inner.end());
    }
    return list;
}

bool TWinControl::CanFocus() const {
    for (const TControl* c = this; c->parent_ != nullptr; c = c->parent_)
        if (!c->visible_ || !c->enabled_) return false;
    return true;
}

bool TWinControl::Focused() const { return vcl::detail::WidgetHasFocus(NativeWidget()); }

void TWinControl::SetFocus() { vcl::detail::FocusWidget(NativeWidget(), vcl::detail::FocusReason::Other); }

void TWinControl::SetFocusFrom(bool forward) {
    vcl::detail::FocusWidget(NativeWidget(),
                             forward ? vcl::detail::FocusReason::Tab : vcl::detail::FocusReason::Backtab);
}

TWinControl* TWinControl::FindNextControl(TWinControl* current, bool forward, bool checkTabStop,
                                          bool checkParent) const {
    const std::vector<TWinControl*> list = TabOrderList();
    if (list.empty()) return nullptr;
    const auto n = static_cast<std::ptrdiff_t>(list.size());
    auto found = std::find(list.begin(), list.end(), current);
    std::ptrdiff_t start = found != list.end() ? found - list.begin() : (forward ? n - 1 : 0);
    std::ptrdiff_t i = start;
    do {
        i = forward ? (i + 1) % n : (i + n - 1) % n;
        TWinControl* c = list[static_cast<std::size_t>(i)];
        if (c->CanFocus() && (!checkTabStop || c->tabStop_) && (!checkParent || c->parent_ == this)) return c;
    } while (i != start);
    return nullptr;
}

void TWinControl::SelectNext(TWinControl* current, bool forward, bool checkTabStop) {
    if (TWinControl* next = FindNextControl(current, forward, checkTabStop, !checkTabStop))
        next->SetFocusFrom(forward);
}

void TWinControl::ArrowKey(bool forward) {
    if (parent_ == nullptr) return;
    TWinControl* next = parent_->FindNextControl(this, forward, false, true);
    if (next == nullptr || next == this) return;
    next->SetFocusFrom(forward);
    next->ArrivedByArrow();
}
