// Protection of small stored secrets (the upstream proxy's password) for the current user.
//
// The stored form is the Base64 text of a blob that begins with a fixed header: on Windows the
// data-protection (DPAPI) blob of the current user; on Linux "LQSK", a version byte, a 12-byte
// nonce, the AES-256-GCM ciphertext and its 16-byte tag, under a per-user key file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumiqo::platform {

class SecretProtector {
 public:
  virtual ~SecretProtector() = default;
  // The stored text for `plain`. Throws std::runtime_error when the secret cannot be protected.
  virtual std::string protect(std::string_view plain) = 0;
  // The plain text, or nothing when the stored text cannot be unprotected here (another account
  // or machine, a lost key, a damaged blob).
  virtual std::optional<std::string> unprotect(std::string_view stored) = 0;
};

// True when `stored` is the stored form of a protected blob of either platform. Decided by the
// blob's header, never by the text merely being valid Base64.
bool isProtectedSecret(std::string_view stored);

// The protector the engine uses: the platform's, unless one was installed with setSecretProtector.
SecretProtector& secretProtector();
// Installs a protector (tests); nullptr goes back to the platform's.
void setSecretProtector(std::shared_ptr<SecretProtector> protector);
// A new instance of this platform's protector.
std::shared_ptr<SecretProtector> makePlatformSecretProtector();

#ifndef _WIN32
// AES-256-GCM under a 32-byte key read from `keyFile`. The key file is created with mode 0600 in a
// folder of mode 0700 the first time a secret is protected.
class KeyFileSecretProtector final : public SecretProtector {
 public:
  explicit KeyFileSecretProtector(std::filesystem::path keyFile);
  ~KeyFileSecretProtector() override;
  std::string protect(std::string_view plain) override;
  std::optional<std::string> unprotect(std::string_view stored) override;

 private:
  struct Key;
  const Key* key(bool create);
  std::filesystem::path keyFile_;
  std::unique_ptr<Key> key_;
};

// The per-user key file: keys/secret.key in the application-support folder.
std::filesystem::path defaultSecretKeyFile();
#endif

}  // namespace lumiqo::platform
