#include "network/util/home_folders.h"

#include <gtest/gtest.h>

#include "network/util/file_util.h"
#include "support/temp_dir.h"

using namespace lumiqo;
namespace fs = std::filesystem;

namespace {

fs::perms modeOf(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

void age(const fs::path& file, std::chrono::seconds by) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

}  // namespace

TEST(HomeFolders, FoldersAreMadeOrTightenedToTheOwnerAlone) {
  TempDir dir;
  const fs::path open = dir / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  const fs::path target = dir / "target";
  fs::create_directories(target);
  fs::permissions(target, fs::perms::all);
  fs::create_directory_symlink(target, dir / "link");
  struct Case {
    const char* name;
    fs::path folder;
    fs::path check;
    fs::perms mode;
  } cases[] = {
      {"missing, with its parents", dir / "a" / "b" / ".Lumiqo", dir / "a" / "b" / ".Lumiqo", fs::perms::owner_all},
      {"0755", open, open, fs::perms::owner_all},
      {"a link: neither it nor its target is touched", dir / "link", target, fs::perms::all},
  };
  for (const auto& c : cases) {
    home_folders::makePrivate(c.folder);
    EXPECT_EQ(modeOf(c.check), c.mode) << c.name;
  }
}

TEST(HomeFolders, InterruptedSavesAreTheirTemporaryFilesOnly) {
  struct Case {
    const char* name;
    bool save;
  } cases[] = {
      {"UiConfig.tmp-Ab3dEf9h", true},
      {"request_rewrite.json.tmp-00000000", true},
      {"UiConfig.tmp-Ab3dEf9", false},
      {"UiConfig.tmp-Ab3dEf9hX", false},
      {"UiConfig.tmp-Ab3d-f9h", false},
      {".tmp-Ab3dEf9h", false},
      {"UiConfig", false},
      {"notes.tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(home_folders::isInterruptedSave(c.name), c.save) << c.name;
}

TEST(HomeFolders, LeftoversOfInterruptedSavesGoWhenOld) {
  TempDir dir;
  const fs::path old = dir / "UiConfig.tmp-Ab3dEf9h";
  const fs::path inSub = dir / "rewrite" / "ABCDEFGHIJKLMNOP.json.tmp-12345678";
  const fs::path young = dir / "localServerConfig.tmp-zzzzzzzz";
  const fs::path deep = dir / "a" / "b" / "x.tmp-12345678";
  const fs::path other = dir / "UiConfig";
  for (const auto& f : {old, inSub, young, deep, other}) files::writeAtomic(f, "x");
  for (const auto& f : {old, inSub, deep, other}) age(f, std::chrono::seconds(60));
  EXPECT_EQ(home_folders::removeInterruptedSaves(dir.path()), 2u);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(inSub));
  for (const auto& f : {young, deep, other}) EXPECT_TRUE(fs::exists(f)) << f;
}
