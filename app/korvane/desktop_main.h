#pragma once
// The desktop program: a QApplication, the main window and its 50 ms heartbeat over the same
// engine the headless runner drives.

namespace korvane {

// Runs the desktop until its exit sequence; returns the exit status. Returns -1 with one line on
// standard error when no display can be opened: the caller then runs headless.
int RunDesktop(int argc, char** argv, bool demo);

}  // namespace korvane
