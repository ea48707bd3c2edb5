#include "network/bin/proxy_info.h"

#include <sstream>

#include "base/base64.h"
#include "base/logger.h"
#include "network/bin/json_fields.h"
#include "platform/secret.h"

namespace lumiqo {

using namespace json_fields;

std::string ProxyInfo::basicCredentials() const {
  std::string plain = username.value_or("") + ":" + password.value_or("");
  return "Basic " + base64Encode(asBytes(plain));
}

Json ProxyInfo::toJson() const {
  Json storedPassword = nullptr;
  if (password) {
    try {
      storedPassword = platform::secretProtector().protect(*password);
    } catch (const std::exception& e) {
      logWarn("the upstream proxy's password could not be protected ({}); it is not stored", e.what());
      if (unreadablePassword) storedPassword = *unreadablePassword;
    }
  } else if (unreadablePassword) {
    storedPassword = *unreadablePassword;
  }
  return {{"enabled", enabled},
          {"capturePacket", capturePacket},
          {"host", host},
          {"port", port ? Json(*port) : Json(nullptr)},
          {"username", optionalText(username)},
          {"password", std::move(storedPassword)}};
}

ProxyInfo ProxyInfo::fromJson(const Json& map) {
  if (!map.is_object()) wrongType("externalProxy", "an object");
  ProxyInfo info;
  auto enabledIt = map.find("enabled");
  info.enabled = enabledIt != map.end() && enabledIt->is_boolean() && enabledIt->get<bool>();
  info.capturePacket = flag(map, "capturePacket").value_or(true);
  auto host = text(map, "host");
  if (!host) throw std::invalid_argument("\"host\" of the upstream proxy is missing");
  info.host = std::move(*host);
  if (auto port = integer(map, "port", 0, 65535)) info.port = static_cast<int>(*port);
  info.username = text(map, "username");
  if (auto stored = text(map, "password")) {
    if (platform::isProtectedSecret(*stored)) {
      if (auto plain = platform::secretProtector().unprotect(*stored)) {
        info.password = std::move(*plain);
      } else {
        info.unreadablePassword = std::move(*stored);
        logWarn("the upstream proxy's stored password cannot be unprotected for this account; it is kept but not used");
      }
    } else {
      // Clear text from an older file; the next save writes it protected.
      info.password = std::move(*stored);
    }
  }
  return info;
}

std::string ProxyInfo::toString() const {
  std::ostringstream out;
  out << "ProxyInfo{enabled: " << (enabled ? "true" : "false")
      << ", capturePacket: " << (capturePacket ? "true" : "false") << ", host: " << host
      << ", port: " << (port ? std::to_string(*port) : "null") << ", username: " << (username ? *username : "null")
      << "}";
  return out.str();
}

}  // namespace lumiqo
