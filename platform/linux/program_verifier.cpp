#include "platform/program_verifier.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

namespace lumiqo::platform {

namespace fs = std::filesystem;

namespace {

std::string lowerHex(const unsigned char* data, unsigned size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xF]);
  }
  return out;
}

std::string normalisedPin(std::string pin) {
  std::string out;
  for (char c : pin) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// The digest of what the descriptor reads; empty when reading fails.
std::string sha256Of(int fd) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return {};
  std::string result;
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1) {
    std::array<char, 1 << 16> buffer{};
    bool ok = true;
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      if (EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n)) != 1) {
        ok = false;
        break;
      }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (ok && EVP_DigestFinal_ex(ctx, digest, &size) == 1) result = lowerHex(digest, size);
  }
  EVP_MD_CTX_free(ctx);
  return result;
}

bool ownedByRootAndClosed(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// `path` is `folder` or lies below it, compared element by element.
bool isWithin(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) return true;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// Whether the file, as named or as resolved, lies in one of the application's own folders (each
// taken as given and as resolved, so that no link leads around the rule).
bool inOwnFolder(const fs::path& named, const fs::path& real, const std::vector<fs::path>& folders) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(named, ec).lexically_normal();
  for (const fs::path& folder : folders) {
    if (folder.empty()) continue;
    const fs::path plain = fs::absolute(folder, ec).lexically_normal();
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    for (const fs::path& candidate : {plain, ec ? plain : resolved}) {
      if (isWithin(absolute, candidate) || isWithin(real, candidate)) return true;
    }
  }
  return false;
}

class LinuxProgramVerifier final : public ProgramVerifier {
 public:
  explicit LinuxProgramVerifier(std::function<ProgramTrust()> trust) : trust_(std::move(trust)) {}

  ProgramVerdict verify(const fs::path& program) const override {
    std::error_code ec;
    fs::path real = fs::canonical(program, ec);
    if (ec) return {false, program.string() + " does not exist"};
    int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {false, program.string() + " cannot be read: " + std::strerror(errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return {false, program.string() + " is not a regular file"};
    }
    ProgramTrust trust = trust_ ? trust_() : ProgramTrust{};
    const bool own = inOwnFolder(program, real, trust.ownFolders);
    if (!own && ownedByRootAndClosed(st) && folderChainClosed(real.parent_path())) {
      ::close(fd);
      return {true, real.string() + " belongs to the system's packages"};
    }
    std::string digest = sha256Of(fd);
    ::close(fd);
    if (digest.empty()) return {false, program.string() + " cannot be read"};
    for (const std::string& pin : trust.sha256) {
      if (normalisedPin(pin) == digest) return {true, program.string() + " has a pinned SHA-256 digest"};
    }
    if (own) return {false, program.string() + " was written by Lumiqo and is not pinned (SHA-256 " + digest + ")"};
    return {false, program.string() + " is neither a system program nor pinned (SHA-256 " + digest + ")"};
  }

 private:
  // Every folder from `folder` up to the root is owned by root and writable by nobody else.
  static bool folderChainClosed(fs::path folder) {
    for (;;) {
      struct stat st {};
      if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ownedByRootAndClosed(st)) return false;
      if (folder == folder.root_path() || !folder.has_relative_path()) return true;
      folder = folder.parent_path();
    }
  }

  std::function<ProgramTrust()> trust_;
};

}  // namespace

std::unique_ptr<ProgramVerifier> makeProgramVerifier(std::function<ProgramTrust()> trust) {
  return std::make_unique<LinuxProgramVerifier>(std::move(trust));
}

}  // namespace lumiqo::platform
