#include "platform/secret.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "network/util/file_util.h"
#include "base/base64.h"
#include "support/temp_dir.h"

using namespace lumiqo;
using namespace lumiqo::platform;

namespace {

TEST(Secret, ProtectedTextIsRecognisedByItsHeaderOnly) {
  TempDir tmp;
  KeyFileSecretProtector protector(tmp / "keys" / "secret.key");
  const std::string dpapi =
      base64Encode(asBytes(std::string("\x01\x00\x00\x00\xD0\x8C\x9D\xDF\x01\x15\xD1\x11\x8C\x7A\x00\xC0"
                                       "\x4F\xC2\x97\xEB"
                                       "rest of the blob",
                                       36)));
  struct Case {
    std::string stored;
    bool isProtected;
  };
  const Case cases[] = {
      {protector.protect("pw"), true},
      {dpapi, true},
      {"secret12", false},  // valid Base64 of six bytes, yet a clear-text password
      {"AAAA", false},
      {"", false},
      {base64Encode(asBytes("LQSK\x01 too short")), false},
      {"not base64 at all!", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isProtectedSecret(c.stored), c.isProtected) << c.stored;
}

TEST(Secret, RoundTripUnderAPrivateKeyFile) {
  TempDir tmp;
  auto keyFile = tmp / "data" / "keys" / "secret.key";
  KeyFileSecretProtector protector(keyFile);
  EXPECT_EQ(protector.unprotect(protector.protect("x")), "x");
  for (const std::string& plain : {std::string(), std::string("p\xC3\xA4ss wörd"), std::string(1000, 'z')}) {
    std::string stored = protector.protect(plain);
    EXPECT_EQ(stored.find(plain.empty() ? "\x01" : plain), std::string::npos);
    EXPECT_EQ(protector.unprotect(stored), plain);
    EXPECT_NE(protector.protect(plain), stored) << "every protection uses a fresh nonce";
  }

  struct stat st {};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(keyFile.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second protector (the next start of the program) reads the same key.
  KeyFileSecretProtector later(keyFile);
  EXPECT_EQ(later.unprotect(protector.protect("again")), "again");
}

TEST(Secret, OtherKeysDamageAndMissingKeysGiveNothing) {
  TempDir tmp;
  KeyFileSecretProtector mine(tmp / "mine" / "secret.key");
  KeyFileSecretProtector theirs(tmp / "theirs" / "secret.key");
  std::string stored = theirs.protect("their password");
  EXPECT_EQ(mine.unprotect(stored), std::nullopt);

  Bytes blob = *base64Decode(mine.protect("mine"));
  blob.back() ^= 1;
  EXPECT_EQ(mine.unprotect(base64Encode(blob)), std::nullopt) << "a changed tag fails";

  KeyFileSecretProtector noKey(tmp / "none" / "secret.key");
  EXPECT_EQ(noKey.unprotect(stored), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(tmp / "none" / "secret.key")) << "unprotecting creates no key";

  files::writeAtomic(tmp / "short" / "secret.key", "too short");
  KeyFileSecretProtector badKey(tmp / "short" / "secret.key");
  EXPECT_THROW(badKey.protect("x"), std::runtime_error);
  EXPECT_EQ(badKey.unprotect(stored), std::nullopt);
}

}  // namespace
