#include "vcl/Headless.h"

#include <QDialog>

#include "Modal.h"

namespace vcl::detail {

void DialogBox::ChooseExactly(const AnsiString& path) {
    if (kind_ != vcl::headless::ModalKind::OpenDialog) {
        Dismiss();
        return;
    }
    if (answered_) return;
    chosenFile_ = path;
    chosen_ = true;
    answered_ = true;
    dialog_.done(QDialog::Accepted);
}

} // namespace vcl::detail
