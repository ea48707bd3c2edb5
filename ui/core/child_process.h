// Ties the programs a window starts (ffmpeg runs and probes, the update installer) to the
// window's life: none of them outlives the process that started it.
//
// On Linux each child gets exactly one SIGTERM when the window ends, however it ends (an exit, a
// crash, SIGKILL): a small watcher process per child waits on a pipe that only the window holds
// open and on the child itself; ffmpeg takes SIGTERM like "q" and finishes its output file first.
// Where the kernel gives no process descriptors, the kernel's parent-death signal does it. A
// child whose window is already gone by the time it runs ends at once. Elsewhere this does
// nothing.
#pragma once

class QProcess;

namespace lumiqo::ui {

// Call before process.start(), on the thread that lives as long as the process (the UI thread):
// the kernel ties the child to the thread that started it.
void tieToWindow(QProcess& process);

}  // namespace lumiqo::ui
