#include "base/base64.h"

#include <gtest/gtest.h>

using namespace lumiqo;

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (auto [plain, coded] : vectors) {
    EXPECT_EQ(base64Encode(asBytes(plain)), coded);
    EXPECT_EQ(base64Decode(coded), toBytes(plain));
  }
  for (const char* bad : {"Zg=", "Z===", "Zm9v!", "Zg==Zg==", "=Zg="})
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}
