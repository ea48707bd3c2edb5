#include "platform/device_id.h"

#include <array>
#include <fstream>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace lumiqo::platform {

namespace {
// Fixed for this application: the same machine always gives the same id, and other programs
// deriving from the same machine id get different ones.
constexpr unsigned char kAppId[16] = {0x6c, 0x75, 0x6d, 0x69, 0x71, 0x6f, 0x4a, 0x9e,
                                      0x83, 0x2d, 0x5b, 0x17, 0xc4, 0x0e, 0xf1, 0x58};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> appSpecificMachineId(std::string_view machineIdHex) {
  if (machineIdHex.size() != 32) return std::nullopt;
  std::array<unsigned char, 16> machine{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hexValue(machineIdHex[2 * i]);
    int lo = hexValue(machineIdHex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    machine[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macSize = 0;
  if (HMAC(EVP_sha256(), machine.data(), static_cast<int>(machine.size()), kAppId, sizeof kAppId, mac, &macSize) ==
      nullptr) {
    return std::nullopt;
  }
  mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x40);  // version 4
  mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out += kDigits[mac[i] >> 4];
    out += kDigits[mac[i] & 15];
  }
  return out;
}

std::optional<std::string> deviceId() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string line;
    if (in && std::getline(in, line)) {
      if (auto id = appSpecificMachineId(line)) return id;
    }
  }
  return std::nullopt;
}

}  // namespace lumiqo::platform
