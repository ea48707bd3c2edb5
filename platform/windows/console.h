// The console of a GUI-subsystem program, which has none of its own.
#pragma once

namespace lumiqo::platform::win {

// Attaches to the console of the process that started this one (a command prompt). Standard
// output and error that are not already redirected to a file or a pipe are bound to it, so the
// program prints there and "> file" still works. False when the parent has no console.
bool attachParentConsole();

// Opens a new console and routes standard output and error to it (for a start under a debugger
// from the desktop). Does nothing when no console can be made.
void OpenDebugConsole();

}  // namespace lumiqo::platform::win
