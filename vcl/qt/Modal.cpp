#include "vcl/qt/Modal.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTimer>

#include "vcl/Forms.h"
#include "vcl/ModalStack.h"
#include "vcl/qt/Qt.h"
#include "vcl/qt/Widget.h"

using vcl::detail::FromQ;
using vcl::detail::ToQ;

namespace vcl::detail {

DialogBox::DialogBox(QDialog& dialog, vcl::headless::ModalKind kind, const AnsiString& caption,
                     const AnsiString& text)
    : dialog_(dialog) {
    kind_ = kind;
    caption_ = caption;
    text_ = text;
}

void DialogBox::SetDialogSettings(const AnsiString& initialDir, const AnsiString& filter,
                                  const AnsiString& defaultExt) {
    initialDir_ = initialDir;
    filter_ = filter;
    defaultExt_ = defaultExt;
}

AnsiString DialogBox::ShownDir() const {
    if (auto* files = qobject_cast<QFileDialog*>(&dialog_)) return FromQ(files->directory().absolutePath());
    return {};
}

void DialogBox::Finish(bool chosen) {
    // Only the open dialog can be cancelled: a message box's one button is OK.
    dialog_.done(chosen || kind_ != vcl::headless::ModalKind::OpenDialog ? QDialog::Accepted
                                                                         : QDialog::Rejected);
}

void DialogBox::Choose(const AnsiString& fileName) {
    auto* files = qobject_cast<QFileDialog*>(&dialog_);
    if (files == nullptr) {
        Dismiss();
        return;
    }
    if (answered_) return;
    // Taken as given, without checking that the file exists, so that a test can hand the
    // program a name that then fails to load.
    QString path = ToQ(fileName);
    if (QFileInfo(path).isRelative()) path = files->directory().filePath(path);
    if (QFileInfo(path).suffix().isEmpty() && !defaultExt_.empty())
        path += QLatin1Char('.') + ToQ(defaultExt_);
    Answer(FromQ(QDir::cleanPath(path)));
}

int RunModal(QDialog& dialog, DialogBox& box) {
    PushModal(&box);
    // A zero timer fires once the dialog's own loop runs: that is when a person could
    // first see and answer it.
    QTimer::singleShot(0, &dialog, [&box] {
        vcl::headless::ModalHook hook = CurrentHook();
        if (hook && !box.Answered()) hook(box);
    });
    const int result = dialog.exec();
    PopModal(&box);
    return result;
}

QWidget* DialogParent() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    if (Application != nullptr && Application->MainForm() != nullptr)
        return vcl::qt::WidgetOf(Application->MainForm());
    return nullptr;
}

namespace {
constexpr int CaptionRoomLines = 6;
} // namespace

void FitCaption(QMessageBox& box) {
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);
    // The window manager's title font is not known here; a bold application font stands in.
    // Beside the caption a title bar holds an icon, the close button and margins, each
    // about a text line high.
    QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title.setBold(true);
    const QFontMetrics m(title);
    const int width = m.horizontalAdvance(box.windowTitle()) + CaptionRoomLines * m.height();
    // QMessageBox fixes its own size from its layout: a spacer across the layout widens it.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(),
                      0, 1, grid->columnCount());
}

AnsiString BoxCaption() {
    if (Application != nullptr && !Application->Title.empty()) return Application->Title;
    return FromQ(QCoreApplication::applicationName());
}

} // namespace vcl::detail
