// The description of an upstream proxy, as the proxy configuration stores it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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
  // The Proxy-Authorization value: "Basic " and the Base64 of user name ":" password (UTF-8).
  std::string basicCredentials() const;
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

}  // namespace lumiqo
