// What the window program's start needs of its platform.
#pragma once

// Application->Initialize, where a window system that cannot start ends the program with a
// plain word and status 1. Where the system has signals, SIGTERM, SIGINT and SIGHUP from then
// on end Run as closing the window does.
void InitializeApplication(int& argc, char** argv);
// The program's exit status after Run: 0, or 128 + the signal that ended it.
int EndStatus();
// After the window is made: tells the user when no installed font has its Japanese texts.
void CheckFonts();
