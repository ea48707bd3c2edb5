#include "ffmpeg_helper/ffmpeg_addin.h"

#include <fstream>

#include <gtest/gtest.h>

#include "ui/media_test_support.h"
#include "ui/ui_support.h"
#include "ui/utils/zip_extractor.h"

using namespace lumiqo;
using namespace lumiqo::ui;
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
  const platform::ProgramVerifier& verifier = Seams::instance().programVerifier();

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
  EXPECT_EQ(FfmpegAddIn::installPath(), fs::path("/usr/bin/ffmpeg"));
  std::ofstream(support() / "ffmpeg") << kProgram;
  EXPECT_EQ(FfmpegAddIn::installPath(), support() / "ffmpeg");
  EXPECT_FALSE(FfmpegAddIn::check()) << "an own program that is not pinned does not count";
  seams.pin({kProgram});
  EXPECT_TRUE(FfmpegAddIn::check());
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
    FfmpegAddIn::InstallResult result = FfmpegAddIn::installFromArchive(archive, target);
    EXPECT_FALSE(result.installed);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(filesBelow(root), std::vector<std::string>{"in/ffmpeg.zip"}) << "nothing is written anywhere";
  }
}

TEST_F(AddInFiles, AGoodArchiveInstallsOnlyTheProgram) {
  seams.pin({kProgram});
  const fs::path archive = dir / "ffmpeg.zip";
  media_test::makeZip(archive, {{"README.txt", "read me"},
                                {"../evil", "x"},
                                {"ffmpeg", kProgram, 0100755},
                                {"doc/ffmpeg.html", "<p>"}});
  // An installed program that is replaced.
  std::ofstream(support() / "ffmpeg") << "old";
  FfmpegAddIn::InstallResult result = FfmpegAddIn::installFromArchive(archive, support());
  EXPECT_TRUE(result.installed) << result.error;
  EXPECT_EQ(ui_test::readFile(support() / "ffmpeg"), kProgram);
  EXPECT_EQ(filesBelow(support()), std::vector<std::string>{"ffmpeg"});
  EXPECT_EQ(result.skipped.size(), 3u);
  EXPECT_TRUE((fs::status(support() / "ffmpeg").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_TRUE(FfmpegAddIn::check());

  // An archive whose program fails the check leaves the installed one as it was.
  media_test::makeZip(dir / "bad.zip", {{"ffmpeg", "not pinned"}});
  EXPECT_FALSE(FfmpegAddIn::installFromArchive(dir / "bad.zip", support()).installed);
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

}  // namespace
