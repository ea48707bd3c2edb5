// Lumiqo.exe as scripts/check-windows.sh builds it, read back without any Windows tool: a 64-bit
// GUI program with the hand-over the app calls, its icon, version block and manifest.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pe_reader.h"
#include "platform/paths.h"

namespace lumiqo::runner::test {
namespace {

namespace fs = std::filesystem;

class WindowsProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path file = fs::path(LUMIQO_WINDOWS_CHECK_DIR) / "Lumiqo.exe";
    if (!fs::exists(file)) return;
    image_ = new PeImage(PeImage::read(file));
  }
  static void TearDownTestSuite() {
    delete image_;
    image_ = nullptr;
  }
  void SetUp() override {
    // scripts/test.sh builds the file before the suite; a bare ctest run may come before it.
    if (image_ == nullptr) GTEST_SKIP() << "run scripts/check-windows.sh to build Lumiqo.exe";
  }
  static const PeImage& image() { return *image_; }

 private:
  static inline PeImage* image_ = nullptr;
};

TEST_F(WindowsProgram, IsA64BitGuiProgramThatExportsTheHandOver) {
  EXPECT_EQ(image().machine, kMachineAmd64);
  EXPECT_EQ(image().subsystem, kSubsystemWindowsGui) << "no console window of its own";
  for (const char* name : {"LumiqoHostMainWindow", "LumiqoHostFirstFrame"}) {
    EXPECT_NE(std::find(image().exports.begin(), image().exports.end(), name), image().exports.end()) << name;
  }
}

TEST_F(WindowsProgram, CarriesItsIconAs101AndForQt) {
  for (const auto& name :
       {std::variant<std::uint32_t, std::string>(101u), std::variant<std::uint32_t, std::string>("IDI_ICON1")}) {
    const PeResource* group = image().find(kResourceGroupIcon, name);
    ASSERT_NE(group, nullptr);
    const auto& d = group->data;
    ASSERT_GE(d.size(), 6u + 14u);
    EXPECT_EQ(d[2] | (d[3] << 8), 1) << "an icon, not a cursor";
    ASSERT_EQ(d[4] | (d[5] << 8), 1) << "one image";
    EXPECT_EQ(d[6], 0) << "256 wide";
    EXPECT_EQ(d[7], 0) << "256 high";
    const std::uint32_t imageId = d[6 + 12] | (d[6 + 13] << 8);
    const PeResource* icon = image().find(kResourceIcon, imageId);
    ASSERT_NE(icon, nullptr);
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GE(icon->data.size(), 24u);
    EXPECT_TRUE(std::equal(png.begin(), png.end(), icon->data.begin())) << "a PNG image";
    auto bigEndian = [&](std::size_t at) {
      return (icon->data[at] << 24) | (icon->data[at + 1] << 16) | (icon->data[at + 2] << 8) | icon->data[at + 3];
    };
    EXPECT_EQ(bigEndian(16), 256);
    EXPECT_EQ(bigEndian(20), 256);
  }
}

TEST_F(WindowsProgram, VersionBlockNamesTheApplicationSupportFolder) {
  const PeResource* resource = image().find(kResourceVersion, 1u);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->language, 0x0409u);
  VersionBlock block = readVersionBlock(resource->data);
  EXPECT_EQ(std::vector<std::uint16_t>(block.fileVersion, block.fileVersion + 4),
            (std::vector<std::uint16_t>{1, 0, 0, 1}));
  EXPECT_EQ(block.translations, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0409, 1252}}));
  ASSERT_EQ(block.strings.count("040904e4"), 1u);
  auto strings = block.strings.at("040904e4");
  EXPECT_FALSE(strings["LegalCopyright"].empty());
  strings.erase("LegalCopyright");
  EXPECT_EQ(strings, (std::map<std::string, std::string>{
                         {"CompanyName", "Lumiqo"},
                         {"FileDescription", "Lumiqo"},
                         {"FileVersion", "1.0.0+1"},
                         {"InternalName", "Lumiqo"},
                         {"OriginalFilename", "Lumiqo.exe"},
                         {"ProductName", "Lumiqo"},
                         {"ProductVersion", "1.0.0+1"},
                     }));
  // The folder is named after them: roaming application data (here the XDG data folder), then
  // CompanyName, then ProductName.
  const fs::path support = platform::applicationSupportDir();
  EXPECT_EQ(support.filename().string(), strings["ProductName"]);
  EXPECT_EQ(support.parent_path().filename().string(), strings["CompanyName"]);
}

TEST_F(WindowsProgram, ManifestAsksForInvokerRightsPerMonitorScalingAndWindows7To10) {
  const PeResource* resource = image().find(kResourceManifest, 1u);
  ASSERT_NE(resource, nullptr) << "the manifest the loader reads is number 1";
  const std::string xml(resource->data.begin(), resource->data.end());
  EXPECT_NE(xml.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(xml.find(">PerMonitorV2</dpiAwareness>"), std::string::npos);
  std::vector<std::string> systems;
  for (std::size_t at = xml.find("<supportedOS Id=\""); at != std::string::npos;
       at = xml.find("<supportedOS Id=\"", at + 1)) {
    systems.push_back(xml.substr(at + 17, 38));
  }
  std::sort(systems.begin(), systems.end());
  EXPECT_EQ(systems, (std::vector<std::string>{
                         "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
                         "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
                         "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
                         "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
                     }));
}

}  // namespace
}  // namespace lumiqo::runner::test
