#include "platform/device_id.h"

#include <fstream>

#include <gtest/gtest.h>

#include "network/services/device_utils.h"
#include "support/loop.h"

using namespace lumiqo;

namespace {

TEST(DeviceId, IsDerivedFromTheMachineIdWithoutRevealingIt) {
  const std::string machine = "3d1219c7c4c5404aaa1f6d2a48adfda4";
  auto id = platform::appSpecificMachineId(machine);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ((*id)[12], '4') << "marked as a version 4 UUID";
  EXPECT_NE(std::string("89ab").find((*id)[16]), std::string::npos);
  EXPECT_NE(*id, machine);
  EXPECT_EQ(platform::appSpecificMachineId("3D1219C7C4C5404AAA1F6D2A48ADFDA4"), id);
  EXPECT_NE(platform::appSpecificMachineId("3d1219c7c4c5404aaa1f6d2a48adfda5"), id);
  for (const char* bad : {"", "3d1219c7c4c5404aaa1f6d2a48adfda", "3d1219c7c4c5404aaa1f6d2a48adfdaz"}) {
    EXPECT_EQ(platform::appSpecificMachineId(bad), std::nullopt) << bad;
  }

  std::ifstream in("/etc/machine-id");
  std::string line;
  if (in && std::getline(in, line) && line.size() == 32) {
    EXPECT_EQ(TestLoop().run(DeviceUtils::deviceId()), platform::appSpecificMachineId(line));
    EXPECT_NE(platform::deviceId(), line);
  }
}

// A tool window plugs in its call to the main window; clearing the source gives the machine's own
// id back.
TEST(DeviceId, AsksThePluggedInSourceUntilItIsCleared) {
  TestLoop loop;
  auto own = loop.run(DeviceUtils::desktopDeviceId());
  int asked = 0;
  DeviceUtils::setDeviceIdSource([&asked]() -> asio::awaitable<std::optional<std::string>> {
    ++asked;
    co_return std::optional<std::string>("from-window-0");
  });
  EXPECT_EQ(loop.run(DeviceUtils::deviceId()), std::optional<std::string>("from-window-0"));
  DeviceUtils::setDeviceIdSource([]() -> asio::awaitable<std::optional<std::string>> { co_return std::nullopt; });
  EXPECT_EQ(loop.run(DeviceUtils::deviceId()), std::nullopt) << "the main window may have no id to give";
  DeviceUtils::setDeviceIdSource({});
  EXPECT_EQ(loop.run(DeviceUtils::deviceId()), own);
  EXPECT_EQ(asked, 1);
}

}  // namespace
