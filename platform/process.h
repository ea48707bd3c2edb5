// Running a program with an argument list and collecting what it prints.
//
// Programs are never started through a shell: every argument reaches the program as it is. On
// Windows a program named without a folder is looked up in the system folders only (System32 and
// its wbem folder), never on PATH or in the current folder.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace lumiqo::platform {

struct ProcessOptions {
  std::string input;                         // written to the program's standard input, which is closed afterwards
  std::chrono::milliseconds timeout{30000};  // the program is killed when it runs longer
  // Variables set for the program on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct ProcessResult {
  int exitCode = -1;  // 128 + the signal number when a signal ended it
  std::string out;    // standard output (on Windows converted to UTF-8 from the console page)
  std::string err;
  bool timedOut = false;
};

// Runs the program and waits for it. Throws std::system_error when it cannot be started.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The Windows command line that hands every argument unchanged to a program that splits its
// command line the standard way (CommandLineToArgvW rules).
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace lumiqo::platform
