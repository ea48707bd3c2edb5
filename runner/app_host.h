/* What the program Lumiqo offers the app library on Windows. The app finds these functions by name
   in the program's own module (GetProcAddress(GetModuleHandleW(NULL), name)) and calls them on its
   UI thread; a process with no such program (a test binary) finds none and goes without. Only the
   main window's process calls them: a tool window is placed by its opener and ends its process
   when it closes. */
#ifndef LUMIQO_RUNNER_APP_HOST_H
#define LUMIQO_RUNNER_APP_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*LumiqoReloadFonts)(void* context);

/* The main window's native window (an HWND) exists and is still hidden. The program places it at
   its start-up rectangle on the monitor's scale, gives its frame the user's light or dark setting
   and follows changes of it, and posts the quit message when the window is destroyed.
   `reloadFonts` (may be NULL) is called with `context` when the system's fonts change.
   Gives 1 when the program took the window, 0 when it did not. */
int LumiqoHostMainWindow(void* window, LumiqoReloadFonts reloadFonts, void* context);

/* The main window has drawn its first frame: the program shows it in its normal state unless it
   is visible already. */
void LumiqoHostFirstFrame(void);

#ifdef __cplusplus
}
#endif

#endif
