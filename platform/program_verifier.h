// Checking a program before it runs: downloaded programs (the ffmpeg add-in, the update
// installer) are started only when they pass.
//
// Windows: the file carries a valid Authenticode signature whose chain ends at a trusted root,
// and the signer's name equals the pinned publisher.
// Linux: the file's SHA-256 digest is on the pinned list, or it is a program installed by the
// system's package manager: a regular file owned by root and writable by nobody else, in folders
// that are all owned by root and writable by nobody else. A file below one of the application's
// own folders (what it writes itself: downloads, add-ins, installers) is never a system program,
// whoever owns it (a process run as root writes root-owned files): it runs only when pinned.
//
// The pins are settings of the user, never built in. Check right before the start: the file
// checked must be the file started.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumiqo::platform {

struct ProgramTrust {
  std::vector<std::string> sha256;  // SHA-256 digests, 64 hexadecimal digits (Linux)
  std::string publisher;            // the signer's display name (Windows); empty trusts none
  // The folders the application writes itself; files below them need a pin (Linux).
  std::vector<std::filesystem::path> ownFolders;
};

struct ProgramVerdict {
  bool trusted = false;
  std::string reason;  // why the file passed or failed, for the log and error dialogs
  explicit operator bool() const { return trusted; }
};

class ProgramVerifier {
 public:
  virtual ~ProgramVerifier() = default;
  // Never throws; a missing or unreadable file fails.
  virtual ProgramVerdict verify(const std::filesystem::path& program) const = 0;
};

// The platform's verifier. `trust` is asked at every check, so changed settings apply at once; it
// may be called on any thread.
std::unique_ptr<ProgramVerifier> makeProgramVerifier(std::function<ProgramTrust()> trust);

}  // namespace lumiqo::platform
