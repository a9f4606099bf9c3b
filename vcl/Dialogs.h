// The file open dialog and the simple message box.
#pragma once

#include "vcl/Classes.h"

// A modal file open dialog. Filter is "Name|pattern|Name|pattern..." (patterns separated
// by ';'); DefaultExt is added to a typed name that has no extension; InitialDir is the
// folder it opens in, kept as written: a folder that does not exist (such as "C:\wrk" on
// this system) makes the dialog fall back to the working folder. FileName is the name the
// dialog starts with and, after Execute returned true, the full path of the chosen file.
// Timer ticks and queued calls go on while it is up.
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* Owner);

    AnsiString DefaultExt;
    AnsiString Filter;
    AnsiString InitialDir;
    AnsiString FileName;
    AnsiString Title;
    int FilterIndex = 1;

    // True when the user chose a file, false when cancelled.
    bool Execute();
};

// The simple modal message box: the text, one OK button, the application title as caption.
// Returns when it is closed; timer ticks and queued calls go on while it is up.
void ShowMessage(const AnsiString& text);
