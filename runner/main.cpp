// Lumiqo: the program users start, for the main window and for every tool window. It loads the app
// library from the folder "data" beside the program and hands the app's entry the arguments
// without the program name, as UTF-8. The app decides everything else.
#include <iostream>
#include <memory>
#include <string>

#include "platform/paths.h"
#include "runner/app_library.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>

#include "platform/windows/console.h"
#include "runner/command_line.h"
#include "runner/view_host_window.h"
#else
#include <pthread.h>
#include <signal.h>

#include "runner/glue.h"
#endif

namespace {

void reportStartFailure(const std::string& why) {
  std::cerr << "Lumiqo: " << why << '\n' << lumiqo::runner::kViewControllerFailure << std::endl;
}

}  // namespace

#ifdef _WIN32

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace lumiqo;
  // Started from a prompt: its console; from the desktop under a debugger: one of its own.
  if (!platform::win::attachParentConsole() && ::IsDebuggerPresent()) platform::win::OpenDebugConsole();
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  runner::AppLibrary project = runner::AppLibrary::beside(platform::executableDir());
  project.arguments = runner::CommandLineArgumentsUtf8();
  auto window = std::make_unique<runner::ViewHostWindow>(project);

  std::string error;
  runner::AppEntry entry = runner::loadAppEntry(project, error);
  if (entry == nullptr) {
    reportStartFailure(error);
    window.reset();
    return 1;
  }
  // The app runs Qt's event loop, which is this thread's message loop: it ends at the quit
  // message that the main window's destruction posts, or when the app ends it.
  const int code = runner::runApp(entry, project);
  ::CoUninitialize();
  window.reset();
  return code;
}

#else

int main(int argc, char** argv) {
  // The signals that ask the program to end (SIGTERM, SIGINT, and SIGHUP and SIGQUIT of a closed
  // terminal or an ended session) wait from here on (and in every thread started later) until the
  // app has its exit routine and takes them over; until then they would end the process at once.
  // The app's Lifecycle::watchTerminationSignals takes the same four.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stopSignals, stop);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  using namespace lumiqo;
  runner::AppLibrary project = runner::AppLibrary::beside(platform::executableDir());
  project.arguments = runner::argumentsUtf8(argc, argv);
  std::string error;
  runner::AppEntry entry = runner::loadAppEntry(project, error);
  if (entry == nullptr) {
    reportStartFailure(error);
    return 1;
  }
  return runner::runApp(entry, project);
}

#endif
