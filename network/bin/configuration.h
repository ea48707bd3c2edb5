// The proxy engine's settings, kept in the file "localServerConfig" of the settings folder, and
// the description of an upstream proxy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"

namespace lumiqo {

using Json = nlohmann::ordered_json;

// An upstream proxy.
struct ProxyInfo {
  bool enabled = false;
  bool capturePacket = true;  // false relays traffic through it untouched
  std::string host = "127.0.0.1";
  std::optional<int> port;
  std::optional<std::string> username;
  std::optional<std::string> password;
  // A stored protected password that cannot be unprotected here (another account or machine, a
  // lost key). It is never used as a password and is written back unchanged until a new password
  // is set with setPassword.
  std::optional<std::string> unreadablePassword;

  bool isAuthenticated() const { return username.has_value() && !username->empty(); }
  void setPassword(std::optional<std::string> value) {
    password = std::move(value);
    unreadablePassword.reset();
  }

  // The stored form; the password is written protected for the current user.
  Json toJson() const;
  // Reads the stored form. A protected password is unprotected; a clear-text one from an older
  // file is taken as it is (and written protected by the next toJson). Throws
  // std::invalid_argument on a missing host or a wrongly typed value.
  static ProxyInfo fromJson(const Json& map);
  // Diagnostic text: enabled, capturePacket, host, port and username; never the password.
  std::string toString() const;
};

class Configuration {
 public:
  static constexpr const char* kDefaultPassDomains =
      "192.168.0.*;10.0.0.*;172.16.0.*;127.0.0.1;localhost;*.local;<local>";

  int port = 9099;
  bool enableSsl = true;
  bool enableSystemProxy = true;
  std::string proxyPassDomains = kDefaultPassDomains;
  std::optional<ProxyInfo> externalProxy;
  std::vector<std::string> appWhitelist;
  bool appWhitelistEnabled = true;
  std::optional<std::vector<std::string>> appBlacklist;
  std::int64_t historyCacheTime = 0;
  bool startup = false;

  Configuration() = default;
  explicit Configuration(std::filesystem::path file) : file_(std::move(file)) {}

  bool enableCA() const { return enableCA_; }
  // Stores a changed value and saves; an equal value does nothing.
  void setEnableCA(bool value);

  // The process's configuration, loaded from configFile() on the first call.
  static Configuration& instance();
  // "localServerConfig" in FileRead::homeDir(). Throws when the settings folder is unknown.
  static std::filesystem::path configFile();

  // Reads `file` (none: all defaults). When the file cannot be read or holds a wrongly typed
  // value, the result has all defaults, the host lists stay as they were, a warning is logged
  // and the old file is copied to "<file>.bak" before the first save overwrites it. On success
  // the host filter's lists are replaced from the file.
  static std::unique_ptr<Configuration> load(std::filesystem::path file);

  // Writes the whole file (atomically) from the current values and the host filter's lists.
  // A failure is logged.
  void flushConfig();

  // The stored form, keys in their fixed order.
  Json toJson() const;
  // Takes every value of the stored form, and the host lists into the host filter, or, when any
  // value is wrongly typed, throws std::invalid_argument (or RegExpError) and changes nothing.
  void fromJson(const Json& map);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  bool enableCA_ = false;
  bool backupBeforeSave_ = false;
};

// The settings folder and plain file reads.
class FileRead {
 public:
  FileRead() = delete;
  // The settings folder ".Lumiqo" under HOME, else USERPROFILE, with the platform's separator.
  // The environment is read on the first call only. Throws std::runtime_error when neither is
  // set. The folder is not created here.
  static std::filesystem::path homeDir();
  // The bytes of an application asset such as "assets/ffmpeg/ffmpeg.zip", looked up inside the
  // asset root (the program's folder unless set). Nothing when it cannot be read or the key
  // leaves the root.
  static std::optional<Bytes> read(std::string_view key);
  static void setAssetRoot(std::filesystem::path root);
  // The bytes of a file; nothing when it cannot be read.
  static std::optional<Bytes> readFile(const std::filesystem::path& path);
};

}  // namespace lumiqo
