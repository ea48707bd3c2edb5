// Trusting Lumiqo's root certificate: looking it up in the user's trust store and adding it there.
//
// Windows: the "root" store, through the system's certutil.exe named by its absolute path; the
// add runs certutil itself elevated (the shell's "runas" verb) and waits for it. Linux: the user's
// NSS database ($HOME/.pki/nssdb, the store of the desktop's browsers) through certutil of
// libnss3-tools. Commands go through the platform command runner as argument lists; the
// process-wide RootTrust can be replaced, so tests record or fake it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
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

struct TrustLookup {
  bool installed = false;
  // What the store's tool printed about the certificate it found (certutil's dump on Windows,
  // read for its labelled fields); empty where the certificate's own fields are to be shown.
  std::string printout;
};

// The outcome of an install: the tool's exit code and what it printed (or why it did not run).
struct TrustInstall {
  int code = 1;
  std::string text;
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

// ---- Linux: the user's NSS database ----

class NssRootTrust final : public RootTrust {
 public:
  static constexpr const char* kNickname = "Lumiqo CA";

  // `home` empty: the user's home folder. `runner` null: the process's command runner.
  explicit NssRootTrust(std::filesystem::path home = {}, std::shared_ptr<CommandRunner> runner = nullptr);

  asio::awaitable<TrustLookup> check(RootCertificate certificate) override;
  asio::awaitable<TrustInstall> install(RootCertificate certificate) override;

  std::filesystem::path folder() const;  // <home>/.pki/nssdb
  std::string database() const;          // "sql:" + folder()

  static Command listCommand(const std::string& database);
  static Command exportCommand(const std::string& database, const std::string& nickname);
  static Command createCommand(const std::string& database);
  static Command addCommand(const std::string& database, const std::filesystem::path& file);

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
  std::filesystem::path home_;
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
