// Text boxes and progress bars.
#pragma once

#include "vcl/Controls.h"

class QPlainTextEdit;
class TRichEdit;

// The lines of a text box: what the list holds is what the box shows, one list line per
// box line.
class TRichEditStrings : public TStrings {
public:
    explicit TRichEditStrings(TRichEdit* edit) : edit_(edit) {}

protected:
    void Changed(int firstChanged) override;

private:
    TRichEdit* edit_;
};

// A multi-line text box. The box is for reading and editing by the user; the program
// works on its Lines. Text is shown as written (plain, no formatting).
class TRichEdit : public TWinControl {
public:
    explicit TRichEdit(TComponent* Owner);
    ~TRichEdit() override;

    TStrings* const Lines;
    TProperty<TScrollStyle> ScrollBars;   // ssNone at start
    TProperty<bool> ReadOnly;
    TProperty<bool> WordWrap;             // true at start, as a rich text box has it

private:
    friend class TRichEditStrings;
    void ShowLines(int firstChanged);

    QPlainTextEdit* edit_;
    std::unique_ptr<TRichEditStrings> lines_;
    TScrollStyle scrollBars_ = ssNone;
    bool wordWrap_ = true;
};

// A horizontal bar. Position is kept inside Min..Max; StepIt adds Step and wraps to Min
// when it would pass Max, as the Windows control does.
class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* Owner);

    TProperty<int> Min;       // 0 at start
    TProperty<int> Max;       // 100 at start
    TProperty<int> Position;  // 0 at start
    TProperty<int> Step;      // 10 at start

    void StepIt();
    void StepBy(int delta);

private:
    void Show();
    int min_ = 0, max_ = 100, position_ = 0, step_ = 10;
};
