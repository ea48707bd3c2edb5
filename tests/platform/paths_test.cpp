#include "platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_dir.h"

using namespace lumiqo;

namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvironmentScope {
 public:
  void set(const char* name, const char* value) {
    remember(name);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvironmentScope() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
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

TEST(Paths, ReadsAFolderOfUserDirsDirs) {
  const std::filesystem::path home = "/home/u";
  struct Case {
    const char* text;
    std::optional<std::filesystem::path> folder;
  };
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/\xe6\x96\x87\xe6\xa1\xa3\"\n", home / "\xe6\x96\x87\xe6\xa1\xa3"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"/data/docs\"\n",
       "/data/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\" \\$1\"", home / "My \"Docs\" $1"},   // shell escapes, no newline
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", home / "b"},  // the last one wins
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", home},
      {"XDG_DOCUMENTS_DIR=\"docs\"\n", std::nullopt},  // relative: not a folder
      {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", std::nullopt},
      {"XDG_DOCUMENTS_DIRS=\"/x\"\n#XDG_DOCUMENTS_DIR=\"/y\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=/x\n", std::nullopt},  // unquoted is not what the tool writes
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::userDirFromText(c.text, "XDG_DOCUMENTS_DIR", home), c.folder) << c.text;
  }
}

// The documents folder: the environment's, else the desktop's user-dirs.dirs, else ~/Documents.
TEST(Paths, DocumentsFolderFollowsTheDesktopsUserDirs) {
  TempDir tmp;
  const std::filesystem::path home = tmp / "home";
  std::filesystem::create_directories(home / ".config");
  EnvironmentScope env;
  env.set("HOME", home.c_str());
  env.set("XDG_DOCUMENTS_DIR", nullptr);
  env.set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(platform::documentsDir(), home / "Documents");

  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/\xe6\x96\x87\xe6\xa1\xa3\"\n";
  EXPECT_EQ(platform::documentsDir(), home / "\xe6\x96\x87\xe6\xa1\xa3");

  const std::filesystem::path config = tmp / "config";
  std::filesystem::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n";
  env.set("XDG_CONFIG_HOME", config.c_str());
  EXPECT_EQ(platform::documentsDir(), "/srv/shared docs");
  env.set("XDG_CONFIG_HOME", "relative");  // not absolute: ignored, as the basedir rules say
  EXPECT_EQ(platform::documentsDir(), home / "\xe6\x96\x87\xe6\xa1\xa3");

  env.set("XDG_DOCUMENTS_DIR", "/from/env");
  EXPECT_EQ(platform::documentsDir(), "/from/env");
}

}  // namespace
