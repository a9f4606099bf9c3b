// Text boxes and progress bars.
#pragma once

#include "vcl/Controls.h"

class TRichEdit;

// The lines of a text box: what the list holds is what the box shows, one list line per
// box line.
class TRichEditStrings : public TStrings {
public:
    explicit TRichEditStrings(TRichEdit* edit) : edit_(edit) {}
    void TakeTyped(std::vector<AnsiString> lines) { TakeLines(std::move(lines)); }

protected:
    void Changed(int firstChanged) override;

private:
    TRichEdit* edit_;
};

// A multi-line text box showing its Lines as written (plain text, no formatting); what the
// user types into it is in Lines as well. A horizontal scroll bar turns line wrapping off
// (long lines then scroll sideways); without one, WordWrap decides. Tab moves the focus on
// unless WantTabs is set, when it types a tab character.
class TRichEdit : public TWinControl {
public:
    explicit TRichEdit(TComponent* Owner);
    ~TRichEdit() override;

    TStrings* const Lines;
    TProperty<TScrollStyle> ScrollBars; // ssNone at start
    TProperty<bool> ReadOnly;
    TProperty<bool> WordWrap; // true at start, as a rich text box has it
    TProperty<bool> WantTabs; // false at start

private:
    friend class TRichEditStrings;
    void ShowLines(int firstChanged);
    void ApplyScrolling();

    std::unique_ptr<TRichEditStrings> lines_;
    TScrollStyle scrollBars_ = ssNone;
    bool wordWrap_ = true;
    bool showing_ = false; // the lines are being put into the box, not typed
    bool wantTabs_ = false;
};

// A horizontal bar without a percentage text. Position is kept inside Min..Max; StepIt
// adds Step and starts over at Min when it would pass Max, as the Windows control does.
class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* Owner);

    TProperty<int> Min;      // 0 at start
    TProperty<int> Max;      // 100 at start
    TProperty<int> Position; // 0 at start
    TProperty<int> Step;     // 10 at start

    void StepIt();

private:
    void Show();
    int min_ = 0, max_ = 100, position_ = 0, step_ = 10;
};
