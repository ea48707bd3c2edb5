#include "platform/secret.h"

#include <cstring>

#include "base/base64.h"

namespace lumiqo::platform {

namespace {
// DPAPI blob: version 1 (little endian) followed by the provider GUID
// df9d8cd0-1501-11d1-8c7a-00c04fc297eb.
constexpr unsigned char kDpapiHeader[] = {0x01, 0x00, 0x00, 0x00, 0xD0, 0x8C, 0x9D, 0xDF, 0x01, 0x15,
                                          0xD1, 0x11, 0x8C, 0x7A, 0x00, 0xC0, 0x4F, 0xC2, 0x97, 0xEB};
constexpr char kKeyFileMagic[] = "LQSK";

bool startsWith(const Bytes& data, const void* prefix, std::size_t size) {
  return data.size() >= size && std::memcmp(data.data(), prefix, size) == 0;
}

std::shared_ptr<SecretProtector>& installed() {
  static std::shared_ptr<SecretProtector> protector;
  return protector;
}
}  // namespace

bool isProtectedSecret(std::string_view stored) {
  auto blob = base64Decode(stored);
  if (!blob) return false;
  // The Linux blob: magic, a version byte, the nonce and the tag at least.
  if (startsWith(*blob, kKeyFileMagic, 4) && blob->size() >= 4 + 1 + 12 + 16) return true;
  return startsWith(*blob, kDpapiHeader, sizeof kDpapiHeader);
}

SecretProtector& secretProtector() {
  auto& p = installed();
  if (!p) p = makePlatformSecretProtector();
  return *p;
}

void setSecretProtector(std::shared_ptr<SecretProtector> protector) { installed() = std::move(protector); }

}  // namespace lumiqo::platform
