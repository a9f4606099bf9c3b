// Controls: what the program sets is what the widgets show.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/Pump.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/Qt.h"
#include "vcl/qt/Widget.h"

using h8test::PumpPending;
using h8test::PumpUntil;

namespace {

struct Form : TForm {
    explicit Form(TComponent* owner) : TForm(owner) {}
    int clicks = 0;
    std::vector<TObject*> senders;
    void Clicked(TObject* Sender) {
        ++clicks;
        senders.push_back(Sender);
    }
    void Fails(TObject*) { throw Exception("開けません"); }
};

TEST(Controls, ParentGeometryAndVisibility) {
    Form form(nullptr);
    auto* box = new TGroupBox(&form);
    auto* radio = new TRadioButton(&form);
    radio->Parent = box;
    radio->SetBounds(8, 16, 57, 17);
    auto* hidden = new TButton(&form);
    hidden->Visible = false;
    form.Show();

    EXPECT_EQ(vcl::qt::WidgetOf(box)->parentWidget(), vcl::qt::WidgetOf(&form))
        << "the owner form is the default parent";
    EXPECT_EQ(vcl::qt::WidgetOf(radio)->parentWidget(), vcl::qt::WidgetOf(box));
    EXPECT_EQ(vcl::qt::WidgetOf(radio)->geometry(), QRect(8, 16, 57, 17));
    EXPECT_EQ(radio->Parent, box);
    EXPECT_EQ(box->ControlCount(), 1);
    EXPECT_TRUE(vcl::qt::WidgetOf(radio)->isVisible());
    EXPECT_FALSE(vcl::qt::WidgetOf(hidden)->isVisible());
    hidden->Visible = true;
    EXPECT_TRUE(vcl::qt::WidgetOf(hidden)->isVisible());
}

TEST(Controls, FormOuterSizeWithoutAFrameIsTheClientSize) {
    Form form(nullptr);
    form.SetBounds(315, 263, 473, 254);
    form.Caption = "H8/3664";
    form.Show();
    EXPECT_EQ(vcl::qt::WidgetOf(&form)->windowTitle().toStdString(), "H8/3664");
    // The offscreen platform draws no frame: the whole outer rectangle is client area.
    EXPECT_EQ(vcl::qt::WidgetOf(&form)->frameGeometry(), QRect(315, 263, 473, 254));
    EXPECT_EQ(form.ClientWidth, vcl::qt::WidgetOf(&form)->width());
    EXPECT_EQ(form.Width, 473);
}

TEST(Controls, ButtonClickFollowsEnabledAndReportsExceptions) {
    Form form(nullptr);
    auto* button = new TButton(&form);
    button->Caption = "転送";
    EXPECT_EQ(static_cast<QPushButton*>(vcl::qt::WidgetOf(button))->text().toStdString(), "転送");
    button->OnClick = Bind(&form, &Form::Clicked);
    button->Click();
    button->Enabled = false;
    EXPECT_FALSE(button->Enabled);
    button->Click(); // a disabled button cannot be pressed
    EXPECT_EQ(form.clicks, 1);
    ASSERT_EQ(form.senders.size(), 1u);
    EXPECT_EQ(form.senders[0], button);

    struct Catch {
        std::vector<std::string> messages;
        std::vector<TObject*> senders;
        void Caught(TObject* s, const Exception& e) {
            messages.push_back(e.Message());
            senders.push_back(s);
        }
    } caught;
    Application->OnException = Bind(&caught, &Catch::Caught);
    button->Enabled = true;
    button->OnClick = Bind(&form, &Form::Fails);
    button->Click();
    Application->OnException = {};
    EXPECT_EQ(caught.messages, std::vector<std::string>{"開けません"});
    EXPECT_EQ(caught.senders, std::vector<TObject*>{button});
}

// The font's colour is what enabled text is drawn in; a disabled control is drawn in the
// style's own disabled colour, so a user can see that "転送" cannot be pressed yet.
TEST(Controls, FontColourLeavesTheDisabledLookToTheStyle) {
    Form form(nullptr);
    auto* button = new TButton(&form);
    button->Font->Color = clWindowText;
    const QPalette pal = vcl::qt::WidgetOf(button)->palette();
    const QColor text = pal.color(QPalette::Active, QPalette::ButtonText);
    EXPECT_EQ(pal.color(QPalette::Inactive, QPalette::ButtonText), text);
    EXPECT_NE(pal.color(QPalette::Disabled, QPalette::ButtonText), text);
}

// The window's "ポート" box: 145 x 41, the radio buttons at (8,16) and (80,16), 57 x 17 each.
// Read back from the box's own drawing (without its children): the frame's lines enclose
// the buttons, and the caption's text crosses the top line.
TEST(Controls, GroupBoxFrameEnclosesChildrenBelowItsCaption) {
    Form form(nullptr);
    form.Font->Name = "ＭＳ Ｐゴシック";
    form.Font->Height = -12;
    form.Font->Charset = fcShiftJis;
    auto* box = new TGroupBox(&form);
    box->SetBounds(32, 168, 145, 41);
    box->Caption = "ポート";
    auto* com1 = new TRadioButton(&form);
    com1->Parent = box;
    com1->SetBounds(8, 16, 57, 17);
    auto* com2 = new TRadioButton(&form);
    com2->Parent = box;
    com2->SetBounds(80, 16, 57, 17);
    form.SetBounds(0, 0, 473, 254);
    form.Show();

    QImage image(vcl::qt::WidgetOf(box)->size(), QImage::Format_RGB32);
    image.fill(vcl::qt::WidgetOf(box)->palette().color(QPalette::Window));
    vcl::qt::WidgetOf(box)->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const QRgb background = vcl::qt::WidgetOf(box)->palette().color(QPalette::Window).rgb();
    const auto marked = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return std::abs(qGray(c) - qGray(background)) > 16;
    };
    // A frame line: a row (column) marked over more than half the box's width (height).
    std::vector<int> rows, columns;
    for (int y = 0; y < image.height(); ++y) {
        int n = 0;
        for (int x = 0; x < image.width(); ++x) n += marked(x, y);
        if (2 * n > image.width()) rows.push_back(y);
    }
    for (int x = 0; x < image.width(); ++x) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) n += marked(x, y);
        if (2 * n > image.height()) columns.push_back(x);
    }
    ASSERT_FALSE(rows.empty());
    ASSERT_FALSE(columns.empty());
    const QRect drawn(QPoint(columns.front(), rows.front()), QPoint(columns.back(), rows.back()));
    const TRect f = static_cast<TGroupBox*>(box)->FrameRect();
    const QRect frame(f.Left, f.Top, f.Width(), f.Height());
    EXPECT_TRUE(frame.contains(drawn)) << "the lines lie on the frame the box reports";
    for (TControl* child : {static_cast<TControl*>(com1), static_cast<TControl*>(com2)}) {
        const QRect r = vcl::qt::WidgetOf(child)->geometry();
        EXPECT_LT(drawn.top(), r.top()) << "below the frame's top line";
        EXPECT_GT(drawn.bottom(), r.bottom());
        EXPECT_LT(drawn.left(), r.left());
        EXPECT_GT(drawn.right(), r.right());
        EXPECT_TRUE(frame.contains(r));
    }
    // The caption's ink, left of the first button's text: above and below the top line.
    int inkTop = image.height(), inkBottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 4; x < image.width() / 2; ++x)
            if (qGray(image.pixel(x, y)) < 100 && !std::binary_search(rows.begin(), rows.end(), y)) {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
    EXPECT_LT(inkTop, drawn.top()) << "the caption stands on the top line";
    EXPECT_GT(inkBottom, drawn.top());
}

TEST(Controls, RadioButtonsExcludeEachOtherAndCanBeCleared) {
    Form form(nullptr);
    auto* box = new TGroupBox(&form);
    auto* com1 = new TRadioButton(&form);
    auto* com2 = new TRadioButton(&form);
    com1->Parent = box;
    com2->Parent = box;
    com1->Checked = true;
    EXPECT_TRUE(com1->Checked);
    com2->Checked = true;
    EXPECT_FALSE(com1->Checked);
    EXPECT_TRUE(com2->Checked);
    com2->Checked = false;
    EXPECT_FALSE(com2->Checked);
    EXPECT_FALSE(static_cast<QRadioButton*>(vcl::qt::WidgetOf(com2))->isChecked());
}

TEST(Controls, TabOrderRenumbersSiblings) {
    Form form(nullptr);
    TButton* b[3] = {new TButton(&form), new TButton(&form), new TButton(&form)};
    EXPECT_EQ(b[2]->TabOrder, 2);
    b[1]->TabOrder = 0;
    EXPECT_EQ(b[1]->TabOrder, 0);
    EXPECT_EQ(b[0]->TabOrder, 1);
    EXPECT_EQ(b[2]->TabOrder, 2);
    // The focus chain is a ring: the new order b1, b0, b2 is what Tab walks.
    EXPECT_EQ(vcl::qt::WidgetOf(b[1])->nextInFocusChain(), vcl::qt::WidgetOf(b[0]));
    EXPECT_EQ(vcl::qt::WidgetOf(b[0])->nextInFocusChain(), vcl::qt::WidgetOf(b[2]));
}

TEST(Controls, LabelGrowsWithItsTextUnlessAutoSizeIsOff) {
    Form form(nullptr);
    auto* label = new TLabel(&form);
    label->SetBounds(112, 8, 4, 12);
    struct Watch {
        int changes = 0;
        void Changed(TObject*) { ++changes; }
    } watch;
    label->OnChange = Bind(&watch, &Watch::Changed);
    label->Caption = " アプリケーション転送 ";
    EXPECT_EQ(watch.changes, 1);
    EXPECT_EQ(label->Left, 112);
    EXPECT_GT(label->Width, 4);
    EXPECT_EQ(label->Width, vcl::qt::WidgetOf(label)->width());
    EXPECT_EQ(static_cast<QLabel*>(vcl::qt::WidgetOf(label))->text().toStdString(), " アプリケーション転送 ");
    label->AutoSize = false;
    label->Width = 4;
    label->Caption = "ブート転送";
    EXPECT_EQ(label->Width, 4);
}

TEST(Controls, ProgressBarStepsWrapsAndClamps) {
    Form form(nullptr);
    auto* bar = new TProgressBar(&form);
    EXPECT_EQ(bar->Max, 100);
    EXPECT_EQ(bar->Step, 10);
    struct Case {
        int min, max, step, start, steps, position;
    };
    const Case cases[] = {
        {0, 3, 1, 0, 3, 3},                            // reaches the maximum
        {0, 3, 1, 0, 4, 0},                            // passing it starts over
        {0, 480, 1, 0, 480, 480}, {0, 10, 4, 8, 1, 0}, // 12 would pass 10
        {5, 9, 1, 0, 0, 5},                            // a start below Min is clamped
        {0, 9, 1, 20, 0, 9},                           // and above Max
    };
    auto* qbar = static_cast<QProgressBar*>(vcl::qt::WidgetOf(bar));
    for (const auto& c : cases) {
        bar->Min = c.min;
        bar->Max = c.max;
        bar->Step = c.step;
        bar->Position = c.start;
        for (int i = 0; i < c.steps; ++i) bar->StepIt();
        EXPECT_EQ(bar->Position, c.position) << c.max << "/" << c.steps;
        EXPECT_EQ(qbar->value(), c.position);
        EXPECT_EQ(qbar->maximum(), c.max);
    }
    bar->Min = 0;
    bar->Max = 0; // an empty file: the bar stands empty instead of turning into a busy bar
    EXPECT_GT(qbar->maximum(), qbar->minimum());
    EXPECT_EQ(qbar->value(), qbar->minimum());
}

TEST(Controls, RichEditShowsItsLinesAndReadsWhatIsTyped) {
    Form form(nullptr);
    auto* edit = new TRichEdit(&form);
    auto* qedit = static_cast<QPlainTextEdit*>(vcl::qt::WidgetOf(edit));
    edit->Lines->Add("");
    edit->Lines->Add("S1130000");
    EXPECT_EQ(qedit->toPlainText().toStdString(), "\nS1130000");
    edit->Lines->Clear();
    edit->Lines->Add("不正ｱﾄﾞﾚｽ");
    edit->Lines->Add("8000");
    EXPECT_EQ(qedit->toPlainText().toStdString(), "不正ｱﾄﾞﾚｽ\n8000");
    edit->Lines->SetTextBytes("a\r\nb\rc\n");
    EXPECT_EQ(qedit->toPlainText().toStdString(), "a\nb\nc");
    EXPECT_EQ(edit->Lines->Count, 3);

    qedit->moveCursor(QTextCursor::End);
    qedit->insertPlainText("d\ne"); // as the user types
    EXPECT_EQ(edit->Lines->Count, 4);
    EXPECT_EQ((*edit->Lines)[2], "cd");
    EXPECT_EQ((*edit->Lines)[3], "e");

    edit->ScrollBars = ssBoth;
    EXPECT_EQ(qedit->lineWrapMode(), QPlainTextEdit::NoWrap) << "a horizontal bar scrolls long lines";
    EXPECT_EQ(qedit->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    edit->ScrollBars = ssVertical;
    EXPECT_EQ(qedit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(qedit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// A form, a label on it and a text box, in the faces and sizes the window gives them.
struct WindowFonts {
    Form form{nullptr};
    TLabel* label = nullptr;
    TRichEdit* edit = nullptr;
    WindowFonts() {
        form.Font->Name = "ＭＳ Ｐゴシック";
        form.Font->Height = -12;
        form.Font->Charset = fcShiftJis;
        label = new TLabel(&form);
        edit = new TRichEdit(&form);
        edit->Font->Name = "ＭＳ ゴシック";
        edit->Font->Height = -11;
        edit->Font->Charset = fcShiftJis;
    }
};

TEST(Fonts, JapaneseFacesFallBackToInstalledOnesAndCoverTheTexts) {
    WindowFonts f;
    Form& form = f.form;
    TLabel* label = f.label;
    TRichEdit* edit = f.edit;

    EXPECT_EQ(form.Font->Name, "ＭＳ Ｐゴシック") << "the name stays as written";
    EXPECT_EQ(edit->Font->Height, -11);
    EXPECT_EQ(QFontInfo(vcl::qt::WidgetOf(label)->font()).pixelSize(), 12) << "a label takes its form's font";
    EXPECT_EQ(QFontInfo(vcl::qt::WidgetOf(edit)->font()).pixelSize(), 11);

    const QString texts = QString::fromUtf8("転送開くポートﾌｫｰﾏｯﾄ不正ｱﾄﾞﾚｽブート書き込み完了Com1");
    for (QWidget* w : {vcl::qt::WidgetOf(label), vcl::qt::WidgetOf(edit)}) {
        const QRawFont raw = QRawFont::fromFont(w->font());
        EXPECT_TRUE(raw.familyName().startsWith("IPA", Qt::CaseInsensitive))
            << raw.familyName().toStdString();
        for (QChar c : texts) EXPECT_TRUE(raw.supportsCharacter(c)) << QString(c).toStdString();
    }
    EXPECT_TRUE(FontsCover(texts.toStdString())) << "no word about missing fonts where they are there";
}

// Advances of the printable ASCII characters and of full-width ones, as drawn.
struct Pitch {
    qreal narrowest = 1e9, widest = 0, fullWidth = 0;
    explicit Pitch(const QFont& font) {
        const QFontMetricsF m(font);
        for (char c = 0x20; c < 0x7F; ++c) {
            const qreal w = m.horizontalAdvance(QChar(c));
            narrowest = std::min(narrowest, w);
            widest = std::max(widest, w);
        }
        fullWidth = m.horizontalAdvance(QString::fromUtf8("転"));
    }
    // Every half-width character one cell, a full-width one two: columns line up.
    bool Fixed() const { return widest == narrowest && std::abs(fullWidth - 2 * widest) <= 1; }
};

// The text boxes name "ＭＳ ゴシック", the window "ＭＳ Ｐゴシック": each is drawn in an
// installed face of its own kind. (Qt's QFontInfo::fixedPitch() is false for every Japanese
// fixed-pitch face, as the font system files them as two-width "dual" faces, so the
// advances are measured.)
TEST(Fonts, FixedFacesStayFixedAndProportionalOnesProportional) {
    WindowFonts f;
    Form& form = f.form;
    TLabel* label = f.label;
    TRichEdit* edit = f.edit;

    EXPECT_EQ(QFontInfo(vcl::qt::WidgetOf(edit)->font()).family().toStdString(), "IPAGothic");
    EXPECT_TRUE(Pitch(vcl::qt::WidgetOf(edit)->font()).Fixed());
    for (QWidget* w : {vcl::qt::WidgetOf(&form), vcl::qt::WidgetOf(label)}) {
        EXPECT_EQ(QFontInfo(w->font()).family().toStdString(), "IPAPGothic");
        const Pitch p(w->font());
        EXPECT_LT(p.narrowest, p.widest) << "proportional";
    }
}

// Whatever faces are installed, the stand-in keeps the kind: measured by the advances, as
// fixedPitch() is also false for some Latin monospace faces (Noto Sans Mono among them).
TEST(Fonts, WithoutTheFacesAFixedFontFallsBackToAFixedOne) {
    const QFont fixed = vcl::detail::FaceFont({"No Such Face"}, true);
    const QFont proportional = vcl::detail::FaceFont({"No Such Face"}, false);
    const Pitch f(fixed), p(proportional);
    EXPECT_EQ(f.narrowest, f.widest) << QFontInfo(fixed).family().toStdString();
    EXPECT_LT(p.narrowest, p.widest) << QFontInfo(proportional).family().toStdString();
}

TEST(Fonts, LabelsRenderJapaneseText) {
    Form form(nullptr);
    form.Font->Name = "ＭＳ Ｐゴシック";
    form.Font->Height = -12;
    auto* label = new TLabel(&form);
    form.SetBounds(0, 0, 200, 40);
    form.Show();
    auto inked = [&](const char* text) {
        label->Caption = text;
        const QImage image = vcl::qt::WidgetOf(label)->grab().toImage();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128) ++dark;
        return dark;
    };
    EXPECT_GT(inked("ﾌｫｰﾏｯﾄ 転送"), 0);
    EXPECT_EQ(inked(" "), 0);
}

TEST(Timer, TicksOnlyWhileEnabled) {
    TTimer timer(nullptr);
    struct Count {
        TTimer* timer;
        int ticks = 0;
        void Tick(TObject*) {
            if (++ticks == 3) timer->Enabled = false;
        }
    } count{&timer};
    timer.Interval = 1;
    timer.OnTimer = Bind(&count, &Count::Tick);
    PumpUntil([&] { return count.ticks >= 3; }, "three ticks of the timer");
    EXPECT_FALSE(timer.Enabled);
    TThread::Queue([] {}); // one more turn of the loop: a stopped timer stays quiet
    PumpPending();
    EXPECT_EQ(count.ticks, 3);
}

// The tests' pump: a queued call ends the wait at once; a condition that never holds, with
// no event at all to wake the loop, ends it after the limit as a failure that names it.
TEST(Pump, EndsOnTheConditionOrFailsAtTheLimit) {
    bool called = false;
    TThread::Queue([&] { called = true; });
    EXPECT_TRUE(PumpUntil([&] { return called; }, "the queued call"));

    static bool held = true; // the macro's statement sees no locals
    EXPECT_NONFATAL_FAILURE(
        held = PumpUntil([] { return false; }, "a reply that never comes", std::chrono::milliseconds(50)),
        "waited 50 ms for a reply that never comes, in vain");
    EXPECT_FALSE(held);
}

} // namespace

namespace {

// A window that wires its create event in its constructor, as the window code does.
struct CreatedForm : TForm {
    explicit CreatedForm(TComponent* owner) : TForm(owner) {
        OnCreate = Bind(this, &CreatedForm::FormCreate);
        button = new TButton(this); // created after OnCreate was assigned
    }
    void FormCreate(TObject* Sender) {
        sawButton = button != nullptr;
        sender = Sender;
        if (fail) throw Exception("作成できません");
    }
    TButton* button = nullptr;
    bool sawButton = false;
    TObject* sender = nullptr;
    static inline bool fail = false;
};

TEST(Application, CreateFormRunsOnCreateAfterConstructionAndOwnsTheForm) {
    struct Catch {
        std::vector<std::string> messages;
        void Caught(TObject*, const Exception& e) { messages.push_back(e.Message()); }
    } caught;
    Application->OnException = Bind(&caught, &Catch::Caught);
    const int owned = Application->ComponentCount();

    CreatedForm* first = nullptr;
    CreatedForm* second = nullptr;
    Application->CreateForm(first);
    CreatedForm::fail = true;
    Application->CreateForm(second); // its create event fails: shown, the form stays
    CreatedForm::fail = false;
    Application->OnException = {};

    EXPECT_TRUE(first->sawButton);
    EXPECT_EQ(first->sender, first);
    EXPECT_EQ(first->Owner(), Application);
    EXPECT_EQ(Application->MainForm(), first);
    EXPECT_EQ(caught.messages, std::vector<std::string>{"作成できません"});
    EXPECT_EQ(Application->ComponentCount(), owned + 2);

    delete first;
    EXPECT_EQ(Application->MainForm(), nullptr) << "a destroyed main form is forgotten";
    delete second;
    EXPECT_EQ(Application->ComponentCount(), owned);
}

} // namespace

namespace {

TEST(Controls, AutoSizeLabelFollowsItsParentsFont) {
    Form form(nullptr);
    auto* label = new TLabel(&form);
    label->Caption = "ブート転送";
    label->SetBounds(112, 8, 4, 12); // the layout's size: AutoSize makes it fit the text
    const int small = label->Width;
    EXPECT_GT(small, 4);
    form.Font->Height = -24; // the form's font, taken over by the label
    EXPECT_GT(label->Width, small);
    EXPECT_EQ(label->Width, vcl::qt::WidgetOf(label)->width());
}

} // namespace
