// One main window per user: the main window of a home holds its window messages' hub, so a second
// start of the main program finds it there, asks it to come to the front and ends. A socket left
// by a main window that died answers nobody and does not stop a new start (the new hub takes its
// name over).
#pragma once

#include <chrono>

#include "ui/core/seams.h"

class QWidget;

namespace lumiqo::ui::windows {

class WindowBus;

// Asks the main window of `folders`' home to show itself, raised and focused. True when one
// answered (this start then ends with exit code 0); false when there is none, or none of this
// user, to ask.
bool raiseRunningMainWindow(const Folders& folders, std::chrono::milliseconds limit = std::chrono::seconds(3));

// The running main window's side: a {"op": "raise"} that the hub sends to window 0 shows `window`
// (hidden to the tray or minimised as it may be), raises it, gives it the focus and writes
// {"kind": "raise", "id": 0} to the test journal.
void answerRaises(WindowBus& mainBus, QWidget* window);

}  // namespace lumiqo::ui::windows
