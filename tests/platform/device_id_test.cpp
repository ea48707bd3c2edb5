#include "platform/device_id.h"

#include <fstream>

#include <gtest/gtest.h>

#include "network/util/device_utils.h"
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

}  // namespace
