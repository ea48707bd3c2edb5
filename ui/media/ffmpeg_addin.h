// The ffmpeg add-in: where its program lies, whether it may run, and installing it from the
// add-in archive.
//
// `installed()` is the one test every user makes (the add-in page, its dialog, the player's gate,
// the runner): the program file exists and passes the program check (platform/program_verifier.h).
// Whoever starts the program checks it with check() right before the start.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QFuture>

#include "platform/program_verifier.h"

namespace lumiqo::ui {
struct Folders;
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::media {

// Each takes the folders (and the program check) of the seams it is given.
class FfmpegAddIn {
 public:
  // The program's name, in the archive's top level and in the application-support folder:
  // "ffmpeg.exe" on Windows, "ffmpeg" elsewhere.
  static std::string programName();
  // The add-in's own file: the application-support folder and programName().
  static std::filesystem::path bundledPath(const Folders& folders);
  // The program to run: Windows the add-in's own file; Linux the add-in's own file when present,
  // else the system's /usr/bin/ffmpeg.
  static std::filesystem::path installPath(const Folders& folders);
  // Whether installPath() exists and passes the program check. Blocking (it reads the file).
  static platform::ProgramVerdict check(const Seams& seams);
  // check() on a worker; `seams` outlives it.
  static QFuture<bool> installed(const Seams& seams);

  struct InstallResult {
    bool installed = false;
    std::string error;                 // why not
    std::vector<std::string> skipped;  // archive entries left out
  };
  // Takes the program entry at the top level of `archive` (nothing else is unpacked), writes it
  // to a temporary name in `folder`, checks it with `verifier` and only then renames it to
  // programName(); a program that fails the check is deleted and the installed one, if any,
  // stays. Blocking.
  static InstallResult installFromArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                          const platform::ProgramVerifier& verifier);

  // The lock file that lets one install run at a time, across presses and windows.
  static std::filesystem::path lockPath(const Folders& folders);
};

}  // namespace lumiqo::ui::media
