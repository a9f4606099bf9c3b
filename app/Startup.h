// What the window program's start needs of its platform.
#pragma once

// Application->Initialize, where a window system that cannot start ends the program with a
// plain word and status 1.
void InitializeApplication(int& argc, char** argv);
// After the window is made: tells the user when no installed font has its Japanese texts.
void CheckFonts();
