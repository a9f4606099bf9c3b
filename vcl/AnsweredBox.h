// How a box or dialog takes its answer, the same on every backend (internal).
#pragma once

#include "vcl/Headless.h"

namespace vcl::detail {

// Takes one answer only: the first Dismiss or Choose ends the box, later ones do nothing.
class AnsweredBox : public vcl::headless::ModalBox {
public:
    void Dismiss() override {
        if (answered_) return;
        answered_ = true;
        Finish(false);
    }

    void ChooseExactly(const AnsiString& path) override {
        if (kind_ != vcl::headless::ModalKind::OpenDialog) {
            Dismiss();
            return;
        }
        Answer(path);
    }

    bool Answered() const { return answered_; }
    bool Chosen() const { return chosen_; }
    const AnsiString& ChosenFile() const { return chosenFile_; }

protected:
    // The open dialog's answer: `file` is chosen.
    void Answer(const AnsiString& file) {
        if (answered_) return;
        chosenFile_ = file;
        chosen_ = true;
        answered_ = true;
        Finish(true);
    }

    // The backend's: closes the box, with a file chosen or dismissed.
    virtual void Finish(bool chosen) = 0;

    bool answered_ = false;

private:
    bool chosen_ = false;
    AnsiString chosenFile_;
};

} // namespace vcl::detail
