#include "platform/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/base64.h"
#include "platform/paths.h"

namespace lumiqo::platform {

namespace fs = std::filesystem;

namespace {
constexpr unsigned char kHeader[] = {'L', 'Q', 'S', 'K', 0x01};
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;

std::runtime_error sysError(const std::string& what, const fs::path& path) {
  return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// The key's folder exists, is ours, is a real folder and only we can enter it.
void secureFolder(const fs::path& dir) {
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw sysError("cannot create", dir);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw sysError("cannot inspect", dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    throw std::runtime_error("key folder " + dir.string() + " is not a folder of this user");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) throw sysError("cannot restrict", dir);
}

bool readExact(int fd, unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};
}  // namespace

struct KeyFileSecretProtector::Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

KeyFileSecretProtector::KeyFileSecretProtector(fs::path keyFile) : keyFile_(std::move(keyFile)) {}
KeyFileSecretProtector::~KeyFileSecretProtector() = default;

// Reads the key file; creates it when `create` is set and it does not exist. Nothing when there
// is no key and none may be created. Throws when the file exists but is not a usable key.
const KeyFileSecretProtector::Key* KeyFileSecretProtector::key(bool create) {
  if (key_) return key_.get();
  auto key = std::make_unique<Key>();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd in{::open(keyFile_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd >= 0) {
      struct stat st {};
      if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
          st.st_size != static_cast<off_t>(kKeySize) || !readExact(in.fd, key->bytes.data(), kKeySize)) {
        throw std::runtime_error("key file " + keyFile_.string() + " is not a key of this user");
      }
      if ((st.st_mode & 077) != 0) ::fchmod(in.fd, 0600);
      key_ = std::move(key);
      return key_.get();
    }
    if (errno != ENOENT) throw sysError("cannot open", keyFile_);
    if (!create) return nullptr;

    // Write a new key under a temporary name and link it into place, so that a concurrent
    // creator either wins whole or finds ours whole.
    secureFolder(keyFile_.parent_path());
    if (RAND_bytes(key->bytes.data(), static_cast<int>(kKeySize)) != 1) {
      throw std::runtime_error("no secure random bytes for a new key");
    }
    fs::path tmp = keyFile_;
    tmp += ".new-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    {
      Fd out{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
      if (out.fd < 0) throw sysError("cannot create", tmp);
      if (::write(out.fd, key->bytes.data(), kKeySize) != static_cast<ssize_t>(kKeySize) || ::fsync(out.fd) != 0) {
        auto error = sysError("cannot write", tmp);
        ::unlink(tmp.c_str());
        throw error;
      }
    }
    int linked = ::link(tmp.c_str(), keyFile_.c_str());
    int linkErrno = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) {
      key_ = std::move(key);
      return key_.get();
    }
    if (linkErrno != EEXIST) {
      errno = linkErrno;
      throw sysError("cannot store", keyFile_);
    }
    // Someone else created it first: read theirs.
  }
  throw std::runtime_error("key file " + keyFile_.string() + " could not be created");
}

std::string KeyFileSecretProtector::protect(std::string_view plain) {
  const Key* k = key(true);
  std::array<unsigned char, kNonceSize> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    throw std::runtime_error("no secure random bytes for a nonce");
  }
  std::string blob(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
  blob.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  std::size_t ctStart = blob.size();
  blob.resize(ctStart + plain.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(blob.data());

  CipherCtx c;
  int len = 0;
  int total = 0;
  bool ok = c.ctx != nullptr && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, k->bytes.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &len, kHeader, sizeof kHeader) == 1 &&
            EVP_EncryptUpdate(c.ctx, out + ctStart, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(c.ctx, out + ctStart + total, &len) == 1;
  ok = ok &&
       EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + ctStart + plain.size()) == 1;
  if (!ok) throw std::runtime_error("secret encryption failed");
  std::string stored = base64Encode(asBytes(blob));
  OPENSSL_cleanse(blob.data(), blob.size());
  return stored;
}

std::optional<std::string> KeyFileSecretProtector::unprotect(std::string_view stored) {
  auto blob = base64Decode(stored);
  if (!blob || blob->size() < sizeof kHeader + kNonceSize + kTagSize ||
      std::memcmp(blob->data(), kHeader, sizeof kHeader) != 0) {
    return std::nullopt;
  }
  const Key* k = nullptr;
  try {
    k = key(false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (k == nullptr) return std::nullopt;

  const auto* data = reinterpret_cast<const unsigned char*>(blob->data());
  const unsigned char* nonce = data + sizeof kHeader;
  const unsigned char* ct = nonce + kNonceSize;
  std::size_t ctSize = blob->size() - sizeof kHeader - kNonceSize - kTagSize;
  std::string plain(ctSize, '\0');
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), ct + ctSize, kTagSize);

  CipherCtx c;
  int len = 0;
  bool ok = c.ctx != nullptr && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, k->bytes.data(), nonce) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, kHeader, sizeof kHeader) == 1 &&
            EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, ct,
                              static_cast<int>(ctSize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

fs::path defaultSecretKeyFile() { return applicationSupportDir() / "keys" / "secret.key"; }

std::shared_ptr<SecretProtector> makePlatformSecretProtector() {
  return std::make_shared<KeyFileSecretProtector>(defaultSecretKeyFile());
}

}  // namespace lumiqo::platform
