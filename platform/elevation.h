// Running a system program with administrator rights (Windows), for the root-certificate install.
#pragma once

#include <filesystem>
#include <string>

namespace lumiqo::platform {

// How an elevated program ended: its exit code, or why it did not run (code 1 then).
struct ElevatedRun {
  int exitCode = 1;
  std::string error;
};

#ifdef _WIN32
// The Windows system folder (System32), from the system itself rather than the environment.
std::filesystem::path systemFolder();
// Starts `program` elevated through the shell's "runas" verb with `parameters`, waits for it and
// gives its exit code; a refused elevation or a failed start gives code 1 and the reason.
ElevatedRun runElevated(const std::string& program, const std::string& parameters);
#endif

}  // namespace lumiqo::platform
