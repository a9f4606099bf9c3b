// Driving the window code without a person at the screen (h8prog-cli, tests): the modal
// message boxes and the open dialog announce themselves to one hook, which answers them.
// Boxes and dialogs are real and modal: the hook is called on the window's thread once the
// box is up and its loop runs (so timer ticks and queued calls go on), and the box stays up
// until someone answers it, in the hook or later (CurrentModal()). Runs on any Qt platform;
// a program without a display uses QT_QPA_PLATFORM=offscreen.
#pragma once

#include <functional>

#include "vcl/SysUtils.h"

namespace vcl::headless {

enum class ModalKind { Message, Exception, OpenDialog };

// A box or dialog that is up. Valid until it is answered or closed.
class ModalBox {
public:
    virtual ~ModalBox() = default;

    ModalKind Kind() const { return kind_; }
    const AnsiString& Caption() const { return caption_; }
    // The message (Message, Exception); for OpenDialog the file name it starts with.
    const AnsiString& Text() const { return text_; }
    // OpenDialog only: the dialog's settings as the program gave them.
    const AnsiString& InitialDir() const { return initialDir_; }
    const AnsiString& Filter() const { return filter_; }
    const AnsiString& DefaultExt() const { return defaultExt_; }
    // The folder the dialog really shows (after falling back from a missing InitialDir).
    virtual AnsiString ShownDir() const { return {}; }

    // Closes a message box with OK, or cancels the open dialog.
    virtual void Dismiss() = 0;
    // OpenDialog only: chooses `fileName` as if the user had typed it and pressed Open
    // (a relative name counts from the shown folder; DefaultExt is added as the dialog
    // adds it; the name is read as UTF-8 and folded as text).
    virtual void Choose(const AnsiString& fileName) = 0;
    // OpenDialog only: chooses exactly the file `path` names. The bytes go to the file
    // system unchanged: no folder put in front, no extension added, no ".." folded as text,
    // no conversion (a name that is not valid UTF-8 is still that file).
    virtual void ChooseExactly(const AnsiString& path) = 0;

protected:
    ModalKind kind_ = ModalKind::Message;
    AnsiString caption_, text_, initialDir_, filter_, defaultExt_;
};

// Installs the hook (an empty function removes it). Returns the previous one.
using ModalHook = std::function<void(ModalBox& box)>;
ModalHook SetModalHook(ModalHook hook);

// The innermost box that is up now, or nullptr.
ModalBox* CurrentModal();

// For a program whose window no one ever sees (h8prog-cli): text boxes keep their Lines but
// put nothing into their widgets, whose layout of a large file would cost more time and
// memory than the load itself. Set before the window is made.
void SetTextUnseen(bool unseen);
bool TextUnseen();

} // namespace vcl::headless
