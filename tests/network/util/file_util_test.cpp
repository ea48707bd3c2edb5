#include "network/util/file_util.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace lumiqo;
namespace fs = std::filesystem;

TEST(Files, AtomicWriteReplacesWholeAndHonoursOwnerOnly) {
  TempDir tmp;
  const fs::path& dir = tmp.path();
  auto file = dir / "sub" / "a.json";
  files::writeAtomic(file, "first");
  files::writeAtomic(file, "second", true);
  EXPECT_EQ(files::readText(file), "second");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int leftovers = 0;
  for (const auto& e : fs::directory_iterator(dir / "sub")) leftovers += e.path().filename() != "a.json";
  EXPECT_EQ(leftovers, 0);
  EXPECT_EQ(files::readText(dir / "missing"), std::nullopt);
}

TEST(Files, ResolveInsideRefusesEscapes) {
  fs::path base = "/data/settings";
  EXPECT_EQ(files::resolveInside(base, "\\rewrite\\abc.json"), base / "rewrite" / "abc.json");
  EXPECT_EQ(files::resolveInside(base, "/scripts/x.js"), base / "scripts" / "x.js");
  for (const char* bad : {"..\\x", "rewrite/../../x", "C:\\x", "", "\\", "a/../../b"}) {
    EXPECT_EQ(files::resolveInside(base, bad), std::nullopt) << bad;
  }
}

TEST(Files, BackupOnceKeepsTheFirstCopy) {
  TempDir tmp;
  const fs::path& dir = tmp.path();
  auto file = dir / "c";
  files::writeAtomic(file, "v1");
  files::backupOnce(file);
  files::writeAtomic(file, "v2");
  files::backupOnce(file);
  EXPECT_EQ(files::readText(dir / "c.bak"), "v1");
}
