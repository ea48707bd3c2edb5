#include "ui/media/ffmpeg_addin.h"
#include "ui/media/ffmpeg_runner.h"

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "ui/media_test_support.h"
#include "ui/ui_support.h"
#include "ui/testing/test_journal.h"
#include "ui/core/zip_extractor.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::media;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;
using media_test::Entry;

namespace {

const std::string kProgram = "#!/bin/sh\necho the add-in\n";

// Every file below `root`, relative to it.
std::vector<std::string> filesBelow(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class AddInFiles : public ::testing::Test {
 protected:
  TempDir dir;
  media_test::MediaSeams seams{dir.path()};
  fs::path support() const { return seams.folders().applicationSupport; }
};

TEST_F(AddInFiles, TheProgramCheckTrustsSystemProgramsAndPinnedDigestsOnly) {
  const fs::path own = dir / "tools" / "ffmpeg";
  fs::create_directories(own.parent_path());
  std::ofstream(own) << kProgram;
  const platform::ProgramVerifier& verifier = seams.seams().programVerifier();

  if (fs::exists("/usr/bin/ffmpeg")) {
    EXPECT_TRUE(verifier.verify("/usr/bin/ffmpeg")) << verifier.verify("/usr/bin/ffmpeg").reason;
  }
  EXPECT_FALSE(verifier.verify(own)) << "a file of the user's own, however it got there";
  EXPECT_FALSE(verifier.verify(dir / "missing"));
  EXPECT_FALSE(verifier.verify(dir.path())) << "a folder is no program";

  seams.pin({"something else", kProgram});
  EXPECT_TRUE(verifier.verify(own));
  // Pins are read at every check: a changed file no longer passes.
  std::ofstream(own, std::ios::app) << "# changed\n";
  EXPECT_FALSE(verifier.verify(own));

  // Pins in upper case or with blanks still match; a broken settings file pins nothing.
  const std::string digest = media_test::sha256Hex(ui_test::readFile(own));
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  files::writeAtomic(seams.folders().settings / "trustedPrograms", "{\"sha256\":[\" " + upper + " \"]}");
  EXPECT_TRUE(verifier.verify(own));
  files::writeAtomic(seams.folders().settings / "trustedPrograms", "{\"sha256\":\"" + digest + "\"}");
  EXPECT_FALSE(verifier.verify(own));
  EXPECT_TRUE(readProgramTrust(dir / "none").sha256.empty());
}

TEST_F(AddInFiles, InstallPathIsTheOwnProgramElseTheSystemOne) {
  EXPECT_EQ(FfmpegAddIn::installPath(seams.folders()), fs::path("/usr/bin/ffmpeg"));
  std::ofstream(support() / "ffmpeg") << kProgram;
  EXPECT_EQ(FfmpegAddIn::installPath(seams.folders()), support() / "ffmpeg");
  EXPECT_FALSE(FfmpegAddIn::check(seams)) << "an own program that is not pinned does not count";
  seams.pin({kProgram});
  EXPECT_TRUE(FfmpegAddIn::check(seams));
}

// Crafted archives write nothing outside the folder and install nothing; only the program entry
// at the top level is ever taken.
TEST_F(AddInFiles, CraftedArchivesInstallNothing) {
  seams.pin({kProgram});
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"climbing out", {{"../ffmpeg", kProgram}, {"../../x", "x"}}},
      {"absolute", {{"/tmp/ffmpeg", kProgram}, {"\\ffmpeg", kProgram}, {"C:/ffmpeg", kProgram}}},
      {"a symbolic link", {{"ffmpeg", "/usr/bin/ffmpeg", 0120777}}},
      {"not at the top", {{"bin/ffmpeg", kProgram}, {"ffmpeg/", "", 040755}}},
      {"no program", {{"README.txt", "read me"}, {"ffmpeg.exe", kProgram}}},
      {"a program that is not pinned", {{"ffmpeg", "#!/bin/sh\necho another\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir / c.name;
    const fs::path archive = root / "in" / "ffmpeg.zip";
    media_test::makeZip(archive, c.entries);
    const fs::path target = root / "out" / "support";
    FfmpegAddIn::InstallResult result =
        FfmpegAddIn::installFromArchive(archive, target, seams.seams().programVerifier());
    EXPECT_FALSE(result.installed);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(filesBelow(root), std::vector<std::string>{"in/ffmpeg.zip"}) << "nothing is written anywhere";
  }
}

TEST_F(AddInFiles, AGoodArchiveInstallsOnlyTheProgram) {
  seams.pin({kProgram});
  const fs::path archive = dir / "ffmpeg.zip";
  media_test::makeZip(
      archive,
      {{"README.txt", "read me"}, {"../evil", "x"}, {"ffmpeg", kProgram, 0100755}, {"doc/ffmpeg.html", "<p>"}});
  // An installed program that is replaced.
  std::ofstream(support() / "ffmpeg") << "old";
  FfmpegAddIn::InstallResult result =
      FfmpegAddIn::installFromArchive(archive, support(), seams.seams().programVerifier());
  EXPECT_TRUE(result.installed) << result.error;
  EXPECT_EQ(ui_test::readFile(support() / "ffmpeg"), kProgram);
  EXPECT_EQ(filesBelow(support()), std::vector<std::string>{"ffmpeg"});
  EXPECT_EQ(result.skipped.size(), 3u);
  EXPECT_TRUE((fs::status(support() / "ffmpeg").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_TRUE(FfmpegAddIn::check(seams));

  // An archive whose program fails the check leaves the installed one as it was.
  media_test::makeZip(dir / "bad.zip", {{"ffmpeg", "not pinned"}});
  EXPECT_FALSE(FfmpegAddIn::installFromArchive(dir / "bad.zip", support(), seams.seams().programVerifier()).installed);
  EXPECT_EQ(ui_test::readFile(support() / "ffmpeg"), kProgram);
  EXPECT_EQ(filesBelow(support()), std::vector<std::string>{"ffmpeg"});
}

TEST_F(AddInFiles, TheExtractorUnpacksSafeEntriesOnly) {
  const fs::path archive = dir / "mixed.zip";
  media_test::makeZip(archive, {{"a.txt", "a"},
                                {"sub/b.txt", "b"},
                                {"../c.txt", "c"},
                                {"sub/../../d.txt", "d"},
                                {"/e.txt", "e"},
                                {"link", "/etc/passwd", 0120777},
                                {"fifo", "", 010644}});
  const fs::path out = dir / "out";
  ZipExtraction extraction = ZipExtractor::extract(archive, out);
  EXPECT_TRUE(extraction.opened);
  EXPECT_EQ(filesBelow(dir / "out"), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  EXPECT_EQ(extraction.skipped.size(), 5u);
  EXPECT_FALSE(fs::exists(dir / "c.txt"));
  EXPECT_FALSE(fs::exists(dir / "d.txt"));

  std::ofstream(dir / "broken.zip") << "PK not really";
  ZipExtraction broken = ZipExtractor::extract(dir / "broken.zip", dir / "out2");
  EXPECT_FALSE(broken.opened);
  EXPECT_FALSE(broken.error.empty());
}

// A folder whose whole chain up to the root is owned by root and closed to everyone else, made
// for the test and removed after it; nothing when there is none (or the test does not run as root).
class ClosedFolder {
 public:
  ClosedFolder() {
    if (::geteuid() != 0) return;
    const fs::path candidates[] = {QCoreApplication::applicationDirPath().toStdString(), "/root", "/var/lib"};
    for (const fs::path& parent : candidates) {
      if (!closedChain(parent)) continue;
      std::string pattern = (parent / "lumiqo-closed-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) continue;
      path_ = pattern;
      return;
    }
  }
  ~ClosedFolder() {
    std::error_code ec;
    if (path_) fs::remove_all(*path_, ec);
  }
  const std::optional<fs::path>& path() const { return path_; }
  // Makes `folder` below it with mode 0755.
  static void make(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  static bool closedChain(fs::path folder) {
    for (;;) {
      struct stat st {};
      if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
          (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
      }
      if (folder == folder.root_path()) return true;
      folder = folder.parent_path();
    }
  }

 private:
  std::optional<fs::path> path_;
};

// Run as root, every file Lumiqo writes is root's, in root-owned folders: that makes none of them
// a system program. A downloaded ffmpeg runs only with its digest pinned.
TEST(AddInAsRoot, ADownloadedProgramRunsOnlyWhenPinnedThoughItsFoldersAreRoots) {
  ClosedFolder closed;
  if (!closed.path()) GTEST_SKIP() << "needs root and a folder chain closed to others";
  const fs::path root = *closed.path();
  media_test::MediaSeams seams(root);
  for (const char* folder : {"settings", "support", "temp"}) ClosedFolder::make(root / folder);
  journal::redirectForTests((root / "journal.jsonl").string());
  FfmpegRunner runner{seams};
  const std::string program = "#!/bin/sh\nfor a; do out=\"$a\"; done\necho ran > \"$out\"\n";
  const fs::path archive = root / "temp" / "ffmpeg.zip";
  media_test::makeZip(archive, {{"ffmpeg", program, 0100755}});
  const fs::path output = root / "out.txt";
  auto run = [&] {
    FfmpegCommand command;
    command.task = "merge";
    command.outputFilepath = QString::fromStdString(output.string());
    auto future = runner.runSync(std::move(command));
    EXPECT_TRUE(ui_test::waitUntil([&] { return future.isFinished(); }));
    return future.result();
  };

  FfmpegAddIn::InstallResult refused =
      FfmpegAddIn::installFromArchive(archive, seams.folders().applicationSupport, seams.seams().programVerifier());
  EXPECT_FALSE(refused.installed);
  EXPECT_NE(refused.error.find("not pinned"), std::string::npos) << refused.error;
  EXPECT_EQ(filesBelow(root / "support"), std::vector<std::string>{}) << "nothing is left in place";

  // One already in place, as the old check let it be: root's, closed, in a closed chain.
  const fs::path installed = FfmpegAddIn::bundledPath(seams.folders());
  std::ofstream(installed) << program;
  fs::permissions(installed, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(ClosedFolder::closedChain(installed.parent_path()));
  EXPECT_EQ(FfmpegAddIn::installPath(seams.folders()), installed);
  EXPECT_FALSE(FfmpegAddIn::check(seams));
  EXPECT_FALSE(run().has_value());
  EXPECT_FALSE(fs::exists(output)) << "the unpinned program did not run";
  fs::remove(installed);

  seams.pin({program});
  FfmpegAddIn::InstallResult pinned =
      FfmpegAddIn::installFromArchive(archive, seams.folders().applicationSupport, seams.seams().programVerifier());
  ASSERT_TRUE(pinned.installed) << pinned.error;
  EXPECT_TRUE(FfmpegAddIn::check(seams));
  std::optional<QString> ran = run();
  ASSERT_TRUE(ran.has_value()) << "the pinned program ran";
  EXPECT_EQ(ran->toStdString(), output.string());
  EXPECT_EQ(ui_test::readFile(output), "ran\n");

  // A system ffmpeg in root's own folders still counts.
  if (fs::exists("/usr/bin/ffmpeg")) {
    EXPECT_TRUE(seams.seams().programVerifier().verify("/usr/bin/ffmpeg"));
  }
  journal::redirectForTests("");
}

// The update installer the bottom bar downloads into the support folder is held to the same rule.
TEST(AddInAsRoot, AnUnpinnedInstallerInTheSupportFolderIsNoSystemProgram) {
  ClosedFolder closed;
  if (!closed.path()) GTEST_SKIP() << "needs root and a folder chain closed to others";
  const fs::path root = *closed.path();
  media_test::MediaSeams seams(root);
  for (const char* folder : {"settings", "support", "temp", "documents", "cache"}) ClosedFolder::make(root / folder);
  const std::string installer = "#!/bin/sh\necho install\n";
  const platform::ProgramVerifier& verifier = seams.seams().programVerifier();
  for (const char* folder : {"settings", "support", "temp", "documents", "cache"}) {
    SCOPED_TRACE(folder);
    const fs::path file = root / folder / "Lumiqo-setup";
    std::ofstream(file) << installer;
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(verifier.verify(file));
    // Nor through a link from outside those folders.
    const fs::path link = root / (std::string("link-") + folder);
    fs::create_symlink(file, link);
    EXPECT_FALSE(verifier.verify(link));
  }
  // The save folder counts as the application's own from the moment it is set.
  ClosedFolder::make(root / "saves");
  const fs::path saved = root / "saves" / "Lumiqo-setup";
  std::ofstream(saved) << installer;
  fs::permissions(saved, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(verifier.verify(saved)) << "a root-owned file in a closed folder of no one's";
  seams->setDownloadFolder(root / "saves");
  const platform::ProgramVerdict refused = verifier.verify(saved);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.reason.find("written by Lumiqo"), std::string::npos) << refused.reason;

  seams.pin({installer});
  EXPECT_TRUE(verifier.verify(root / "support" / "Lumiqo-setup"));
}

}  // namespace
