// The open dialog and the message box, Qt's.
#include "vcl/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QTreeView>

#include "vcl/qt/Modal.h"
#include "vcl/qt/Qt.h"

using vcl::detail::FromQ;
using vcl::detail::ToQ;

namespace {

// "Name|*.a;*.b|Other|*.c" -> {"Name (*.a *.b)", "Other (*.c)"}: Qt reads the patterns
// from the last parentheses of each entry; the dialog hides them again (see Execute), so
// the user reads each entry's name as written.
QStringList NameFilters(const AnsiString& filter) {
    const QStringList parts = ToQ(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << parts[i] + QStringLiteral(" (") + patterns.trimmed() + QLatin1Char(')');
    }
    return filters;
}

} // namespace

TOpenDialog::TOpenDialog(TComponent* Owner) : TComponent(Owner) {}

bool TOpenDialog::Execute() {
    QFileDialog dialog(vcl::detail::DialogParent());
    // Qt's own dialog rather than the desktop's: it runs in our modal loop (so ticks and
    // queued calls go on) and works on every platform plug-in, offscreen included.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The Windows dialog lists a filter by its name alone: "Sﾌｫｰﾏｯﾄ(*.mot)", not with the
    // patterns once more behind it.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    if (!Title.empty()) dialog.setWindowTitle(ToQ(Title));
    const QStringList filters = NameFilters(Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        if (FilterIndex >= 1 && FilterIndex <= filters.size())
            dialog.selectNameFilter(filters[FilterIndex - 1]);
    }
    dialog.setDefaultSuffix(ToQ(DefaultExt));
    // A missing initial folder (a Windows path such as "C:\wrk" here) falls back to the
    // working folder, as the Windows dialog falls back to the current one.
    const QDir initial(ToQ(InitialDir));
    dialog.setDirectory(!InitialDir.empty() && initial.exists() ? initial.absolutePath()
                                                                : QDir::currentPath());
    if (!FileName.empty()) dialog.selectFile(ToQ(FileName));
    // Qt's dialog gives the size, type and date columns fixed widths that their texts overflow
    // in Japanese ("2 キロバイト", the type names): they take the width of what they show.
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView")))
        for (int column = 1; column < details->header()->count(); ++column)
            details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);

    vcl::detail::DialogBox box(dialog, vcl::headless::ModalKind::OpenDialog, FromQ(dialog.windowTitle()),
                               FileName);
    box.SetDialogSettings(InitialDir, Filter, DefaultExt);
    if (vcl::detail::RunModal(dialog, box) != QDialog::Accepted) return false;
    if (box.Chosen()) {
        FileName = box.ChosenFile();
    } else {
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty()) return false;
        FileName = FromQ(chosen.front());
    }
    return true;
}

void ShowMessage(const AnsiString& text) {
    if (!TThread::IsMainThread()) {
        // Widgets live on the window's thread only.
        TThread::Queue([text] { ShowMessage(text); });
        return;
    }
    const AnsiString caption = vcl::detail::BoxCaption();
    QString shown = ToQ(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); // Windows line breaks
    QMessageBox dialog(QMessageBox::NoIcon, ToQ(caption), shown, QMessageBox::Ok,
                       vcl::detail::DialogParent());
    dialog.setTextFormat(Qt::PlainText);
    vcl::detail::FitCaption(dialog);
    vcl::detail::DialogBox box(dialog, vcl::headless::ModalKind::Message, caption, text);
    vcl::detail::RunModal(dialog, box);
}
