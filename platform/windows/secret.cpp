#include "platform/secret.h"

#include <windows.h>
#include <dpapi.h>

#include <stdexcept>

#include "base/base64.h"

namespace lumiqo::platform {

namespace {
// Data protection bound to the current Windows account.
class DpapiSecretProtector final : public SecretProtector {
 public:
  std::string protect(std::string_view plain) override {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      throw std::runtime_error("the secret could not be protected (error " + std::to_string(::GetLastError()) + ")");
    }
    std::string stored = base64Encode(ByteView(out.pbData, out.cbData));
    ::LocalFree(out.pbData);
    return stored;
  }

  std::optional<std::string> unprotect(std::string_view stored) override {
    auto blob = base64Decode(stored);
    if (!blob || blob->empty()) return std::nullopt;
    DATA_BLOB in{static_cast<DWORD>(blob->size()), reinterpret_cast<BYTE*>(blob->data())};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return std::nullopt;
    }
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return plain;
  }
};
}  // namespace

std::shared_ptr<SecretProtector> makePlatformSecretProtector() { return std::make_shared<DpapiSecretProtector>(); }

}  // namespace lumiqo::platform
