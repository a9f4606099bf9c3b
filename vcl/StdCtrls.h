// Push buttons, labels, group boxes and radio buttons.
#pragma once

#include "vcl/Controls.h"

// A push button; with the focus, Enter or Space presses it.
class TButton : public TWinControl {
public:
    explicit TButton(TComponent* Owner);

    TNotifyEvent OnClick;

    // Presses the button as a user's click does: nothing happens while it is disabled;
    // otherwise OnClick runs (an exception leaving it goes to the exception display).
    void Click();

protected:
    void SetCaption(const AnsiString& text) override;
};

// A text without a frame. AutoSize (on by default, as for a label on a form) makes the
// label as large as its text whenever the text, the font or the bounds change, keeping
// Left and Top.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* Owner);
    ~TLabel() override;

    TProperty<bool> AutoSize;

    // Runs after every change of Caption (for observers such as the command-line driver).
    TNotifyEvent OnChange;

protected:
    void SetCaption(const AnsiString& text) override;
    void FontChanged() override;
    void ApplyBounds() override;

private:
    void FitText();
    bool autoSize_ = true;
};

// A framed box with a title; radio buttons parented to it exclude each other. The caption
// sits on the frame's top line, which runs half a text line below the box's top, so that
// children placed below the caption lie inside the frame.
class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TComponent* Owner);

    // The rectangle the frame is drawn on, in the box's own coordinates.
    TRect FrameRect() const;

protected:
    void SetCaption(const AnsiString& text) override;
};

// A radio button. The checked one of a group has TabStop (Tab enters the group there); an
// arrow key moves to the next or previous button and checks it.
class TRadioButton : public TWinControl {
public:
    explicit TRadioButton(TComponent* Owner);

    // Setting it true clears the other radio buttons of the same parent.
    TProperty<bool> Checked;
    TNotifyEvent OnClick;

protected:
    void SetCaption(const AnsiString& text) override;
    void ArrivedByArrow() override;
};
