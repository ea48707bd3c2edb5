// Trusting Lumiqo's root certificate: looking it up in the trust stores clients read and adding
// it there.
//
// Windows: the "root" store, through the system's certutil.exe named by its absolute path; the
// add runs certutil itself elevated (the shell's "runas" verb) and waits for it. Linux
// (LinuxRootTrust): three kinds of places, each checked and installed on its own: the user's NSS
// database ($HOME/.pki/nssdb, read by Chromium-family browsers and other NSS programs), the NSS
// database of every Firefox profile (Firefox reads only its own), both through certutil of
// libnss3-tools, and the system store that OpenSSL, GnuTLS and the programs built on them read
// (the certificate as /usr/local/share/ca-certificates/lumiqo.crt, then update-ca-certificates;
// through pkexec when not running as root). Commands go through the platform command runner as
// argument lists; the process-wide RootTrust can be replaced, so tests record or fake it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "platform/command_runner.h"
#include "platform/elevation.h"

namespace lumiqo::platform {

// The root certificate as the trust stores need it.
struct RootCertificate {
  std::filesystem::path file;  // the certificate file (PEM)
  Bytes der;                   // the certificate itself
  std::string serialHex;       // the serial number's content octets, two lower-case digits each
};

// One place clients look for trusted roots, and whether it trusts the root.
struct TrustPlace {
  enum class Kind { nss, firefox, system };
  Kind kind = Kind::nss;
  std::string name;                // a Firefox profile's name (" (Snap)" added for the Snap one); else empty
  std::filesystem::path location;  // the database folder, or the system store's bundle
  bool trusted = false;
};

struct TrustLookup {
  bool installed = false;
  // What the store's tool printed about the certificate it found (certutil's dump on Windows,
  // read for its labelled fields); empty where the certificate's own fields are to be shown.
  std::string printout;
  // Each place on its own, where there are several (Linux); empty where there is one store.
  std::vector<TrustPlace> places;
};

// How the install into one place went.
struct PlaceInstall {
  TrustPlace place;
  int code = 0;
  std::string text;        // what the tool printed, or why it did not run
  bool cancelled = false;  // the user dismissed the password prompt: not a failure
};

// The outcome of an install: the tool's exit code and what it printed (or why it did not run).
struct TrustInstall {
  int code = 1;
  std::string text;
  // The places installed into, where there are several; those that trusted the root already
  // are left alone and not listed.
  std::vector<PlaceInstall> places;
};

class RootTrust {
 public:
  virtual ~RootTrust() = default;
  // Never fails for a certificate that is not there; fails when the tool cannot be run.
  virtual asio::awaitable<TrustLookup> check(RootCertificate certificate) = 0;
  virtual asio::awaitable<TrustInstall> install(RootCertificate certificate) = 0;
};

// The process-wide trust (the platform's unless replaced; nullptr restores it).
std::shared_ptr<RootTrust> rootTrust();
void setRootTrust(std::shared_ptr<RootTrust> trust);

// ---- Linux: an NSS database ----

class NssRootTrust final : public RootTrust {
 public:
  static constexpr const char* kNickname = "Lumiqo CA";

  // The user's database: `home` empty: the user's home folder. `runner` null: the process's
  // command runner.
  explicit NssRootTrust(std::filesystem::path home = {}, std::shared_ptr<CommandRunner> runner = nullptr);
  // The database in `folder` (a Firefox profile's).
  static NssRootTrust inFolder(std::filesystem::path folder, std::shared_ptr<CommandRunner> runner = nullptr);

  asio::awaitable<TrustLookup> check(RootCertificate certificate) override;
  // Makes the database when the folder has none; removes the certificates under kNickname that
  // are not this root (an older root of this installation), then adds this one.
  asio::awaitable<TrustInstall> install(RootCertificate certificate) override;

  std::filesystem::path folder() const;  // <home>/.pki/nssdb, or the folder given
  std::string database() const;          // "sql:" + folder()

  static Command listCommand(const std::string& database);
  static Command exportCommand(const std::string& database, const std::string& nickname);
  static Command createCommand(const std::string& database);
  static Command addCommand(const std::string& database, const std::filesystem::path& file);
  static Command deleteCommand(const std::string& database, const std::string& nickname);

  struct Entry {
    std::string nickname;
    std::string trust;  // "C,," and the like
  };
  // The rows of `certutil -L`: the nickname and its trust attributes, headers skipped.
  static std::vector<Entry> parseList(std::string_view output);
  // The certificates of a PEM text (`certutil -L -n <nick> -a` prints every one of that nickname).
  static std::vector<Bytes> parsePem(std::string_view text);

 private:
  asio::awaitable<ProcessResult> run(Command command);
  // The certificates under `nickname` in the database.
  asio::awaitable<std::vector<Bytes>> certificatesNamed(const std::string& nickname);
  std::filesystem::path home_;
  std::filesystem::path folder_;
  std::shared_ptr<CommandRunner> runner_;
};

// ---- Linux: the system store ----

struct SystemTrustPaths {
  // What clients read: the bundle update-ca-certificates builds.
  std::filesystem::path bundle = "/etc/ssl/certs/ca-certificates.crt";
  // Where the root goes for update-ca-certificates to take it in.
  std::filesystem::path anchor = "/usr/local/share/ca-certificates/lumiqo.crt";
  std::string update = "update-ca-certificates";
};

class SystemRootTrust final : public RootTrust {
 public:
  using Paths = SystemTrustPaths;
  // The fixed script the install runs (as root): $1 the certificate file, $2 the anchor, $3 the
  // update command. Nothing of the paths is ever part of the script's text.
  static constexpr const char* kInstallScript =
      "mkdir -p \"$(dirname \"$2\")\" && install -m 0644 \"$1\" \"$2\" && \"$3\"";
  // pkexec's exit codes: the prompt was dismissed (or not authorised), or none could be shown.
  static constexpr int kPromptDismissed = 126;
  static constexpr int kNoPrompt = 127;

  // `elevated` nothing: whether this process runs as root.
  explicit SystemRootTrust(Paths paths = {}, std::optional<bool> elevated = {},
                           std::shared_ptr<CommandRunner> runner = nullptr);

  // Trusted when the bundle holds the root.
  asio::awaitable<TrustLookup> check(RootCertificate certificate) override;
  // Writes the anchor (replacing an older root of this installation) and rebuilds the bundle;
  // code kPromptDismissed when the user dismissed the password prompt.
  asio::awaitable<TrustInstall> install(RootCertificate certificate) override;

  // sh -c <script> sh <file> <anchor> <update>, through pkexec unless `elevated`.
  static Command installCommand(bool elevated, const std::filesystem::path& certificate, const Paths& paths);
  const Paths& paths() const { return paths_; }

 private:
  Paths paths_;
  bool elevated_;
  std::shared_ptr<CommandRunner> runner_;
};

// ---- Linux: every place ----

struct LinuxTrustOptions {
  std::filesystem::path home;  // empty: the user's home folder
  SystemTrustPaths system;
  std::optional<bool> elevated;  // nothing: whether this process runs as root
};

class LinuxRootTrust final : public RootTrust {
 public:
  using Options = LinuxTrustOptions;
  struct FirefoxProfile {
    std::string name;
    std::filesystem::path folder;
  };

  explicit LinuxRootTrust(Options options = {}, std::shared_ptr<CommandRunner> runner = nullptr);

  // Every place on its own. Installed when the user's NSS database or the system store trusts
  // the root: between them they serve the browsers and the command-line and library clients, and
  // a dismissed password prompt for the system store does not turn every start into a request
  // to install.
  asio::awaitable<TrustLookup> check(RootCertificate certificate) override;
  // Into each place that does not trust the root yet, the system store last (it may ask for a
  // password). Code 0 unless one failed; a dismissed prompt is no failure; the text names the
  // places that failed and why.
  asio::awaitable<TrustInstall> install(RootCertificate certificate) override;

  // The places there are now: the user's NSS database, each Firefox profile (those whose folder
  // exists), the system store.
  std::vector<TrustPlace> places() const;
  // The profiles a profiles.ini lists (relative paths taken from `iniFolder`).
  static std::vector<FirefoxProfile> firefoxProfiles(std::string_view ini, const std::filesystem::path& iniFolder);

 private:
  struct Place {
    TrustPlace place;
    std::shared_ptr<RootTrust> trust;
  };
  std::vector<Place> placesWithTrust() const;
  Options options_;
  std::shared_ptr<CommandRunner> runner_;
};

// ---- Windows: the root store through certutil.exe ----

class WindowsRootTrust final : public RootTrust {
 public:
  // Runs `program` with the command-line `parameters` elevated and waits for it (blocking).
  using Elevate = std::function<ElevatedRun(const std::string& program, const std::string& parameters)>;

  // Defaults: the system folder, the process's command runner and the shell's "runas".
  explicit WindowsRootTrust(std::filesystem::path systemFolder = {}, std::shared_ptr<CommandRunner> runner = nullptr,
                            Elevate elevate = nullptr);

  asio::awaitable<TrustLookup> check(RootCertificate certificate) override;
  asio::awaitable<TrustInstall> install(RootCertificate certificate) override;

  // <system folder>\certutil.exe
  static std::string certutilPath(const std::filesystem::path& systemFolder);
  // certutil.exe -store root <serial hex>
  static Command checkCommand(const std::filesystem::path& systemFolder, const std::string& serialHex);
  // -addstore root "<path>": the path is one argument, quoted by the standard rules.
  static std::string installParameters(const std::filesystem::path& file);

 private:
  std::filesystem::path systemFolder_;
  std::shared_ptr<CommandRunner> runner_;
  Elevate elevate_;
};

}  // namespace lumiqo::platform
