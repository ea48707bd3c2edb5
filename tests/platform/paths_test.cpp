#include "platform/paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using namespace lumiqo;

namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvironmentScope {
 public:
  void set(const char* name, const char* value) {
    remember(name);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvironmentScope() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  void remember(const char* name) {
    for (auto& [n, v] : saved_) {
      if (n == name) return;
    }
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Paths, UserHomeFallsBackToTheAccountsHomeWithoutHomeOrUserProfile) {
  struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::filesystem::path account = entry->pw_dir;
  EXPECT_EQ(platform::accountHome(), account);

  EnvironmentScope env;
  env.set("HOME", "/srv/home-from-env");
  env.set("USERPROFILE", "/srv/profile-from-env");
  EXPECT_EQ(platform::userHome(), "/srv/home-from-env");
  env.set("HOME", "");
  EXPECT_EQ(platform::userHome(), "/srv/profile-from-env") << "an empty HOME counts as unset";
  env.set("USERPROFILE", nullptr);
  env.set("HOME", nullptr);
  EXPECT_EQ(platform::userHome(), account);
  EXPECT_EQ(platform::settingsDir(), account / ".Lumiqo") << "settings land under the account's home";
}

}  // namespace
