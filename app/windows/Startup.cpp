// The window program's start on Windows: the window system is always there, and the window
// finds a Japanese face of its own where the faces it names are missing.
#include "app/Startup.h"

#include "vcl/Forms.h"

void InitializeApplication(int& argc, char** argv) {
    Application->Initialize(argc, argv);
    // The program's own icon (h8prog.rc) on the window, its boxes and its dialog, not the
    // system's generic one.
    Application->SetIcon("h8prog");
}

void CheckFonts() {}

int EndStatus() { return 0; }
