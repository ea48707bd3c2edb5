#include "network/util/cert/der.h"

#include <gtest/gtest.h>

#include "support/hex.h"

using namespace lumiqo;
using namespace std::chrono;

namespace {

// `levels` SEQUENCEs around a NULL.
Bytes nested(int levels) {
  Bytes der = der::null();
  for (int i = 0; i < levels; ++i) der = der::sequence({der});
  return der;
}

}  // namespace

TEST(Der, WellFormedObjectsDecodeAndEncodeBack) {
  std::string longOctets = "0481c8" + std::string(400, 'a');
  for (std::string hex : {std::string("3006020105 0101ff"), std::string("a003020102"), std::string("9f1f0100"),
                          std::string("310730050603550403"), longOctets, std::string("3000"), std::string("0500"),
                          std::string("bf8100 00")}) {
    std::erase(hex, ' ');
    Bytes bytes = fromHex(hex);
    std::size_t consumed = 0;
    der::Object o = der::decodeFirst(bytes, &consumed);
    EXPECT_EQ(consumed, bytes.size()) << hex;
    EXPECT_EQ(toHex(o.encode()), hex);
  }
  der::Object seq = der::decodeFirst(fromHex("3006020105 0101ff 0000"));  // trailing bytes ignored
  ASSERT_TRUE(seq.isSequence());
  EXPECT_EQ(seq.at(0, "n").integer(), BigInt(5));
  EXPECT_TRUE(seq.at(1, "b").boolean());
  EXPECT_THROW(seq.at(2, "third"), der::DerMissingException);
  EXPECT_THROW(seq.at(1, "b").integer(), der::DerTypeException);
  EXPECT_EQ(der::decodeFirst(fromHex("9f1f0100")).tag, 31u);
}

TEST(Der, MalformedInputIsRefused) {
  for (std::string hex : {"", "30", "3080 0000", "040500", "1000", "2300", "2400", "0000", "1f8001 00", "1f0500",
                          "3085 0100000000", "30030201", "3003 3001"}) {
    std::erase(hex, ' ');
    EXPECT_THROW(der::decodeFirst(fromHex(hex)), der::DerException) << hex;
  }
  EXPECT_NO_THROW(der::decodeFirst(nested(der::kMaxDepth)));
  EXPECT_THROW(der::decodeFirst(nested(der::kMaxDepth + 1)), der::DerException);
  EXPECT_THROW(der::decodeAll(fromHex("0500 05")), der::DerException);
}

TEST(Der, PrimitiveContentIsChecked) {
  struct Case {
    const char* hex;
    void (*read)(const der::Object&);
  } cases[] = {
      {"0200", [](const der::Object& o) { o.integer(); }},
      {"01020000", [](const der::Object& o) { o.boolean(); }},
      {"030108", [](const der::Object& o) { o.bitStringBytes(); }},
      {"03020800", [](const der::Object& o) { o.bitStringBytes(); }},
      {"050100", [](const der::Object& o) { o.null(); }},
      {"0600", [](const der::Object& o) { o.oid(); }},
      {"06022a86", [](const der::Object& o) { o.oid(); }},
      {"0602802a", [](const der::Object& o) { o.oid(); }},
  };
  for (const auto& c : cases) {
    der::Object o = der::decodeFirst(fromHex(c.hex));
    EXPECT_THROW(c.read(o), der::DerException) << c.hex;
  }
  EXPECT_EQ(der::decodeFirst(fromHex("030100")).bitStringBytes().size(), 0u);
}

TEST(Der, IntegersUseTwosComplement) {
  struct Case {
    const char* content;
    const char* decimal;
  } cases[] = {
      {"00", "0"},      {"7f", "127"},
      {"0080", "128"},  {"ff", "-1"},
      {"80", "-128"},   {"ff7f", "-129"},
      {"ff00", "-256"}, {"00ffffffffffffffffffffffffffffffff", "340282366920938463463374607431768211455"},
  };
  for (const auto& c : cases) {
    BigInt v = BigInt::fromSignedBytes(fromHex(c.content));
    EXPECT_EQ(v.toDecimal(), c.decimal) << c.content;
    EXPECT_EQ(toHex(v.toSignedBytes()), c.content) << c.decimal;
    EXPECT_EQ(BigInt::fromDecimal(c.decimal), v);
  }
  for (const char* bad : {"", "-", "+1", " 1", "12a", "1.0"}) {
    EXPECT_THROW(BigInt::fromDecimal(bad), std::runtime_error) << bad;
  }
}

TEST(Der, ObjectIdentifiers) {
  struct Case {
    const char* dotted;
    const char* content;
  } cases[] = {
      {"1.2.840.113549.1.1.11", "2a864886f70d01010b"},
      {"2.5.4.3", "550403"},
      {"0.39", "27"},
      {"2.999.3", "883703"},
      {"1.3.6.1.4.1.311.60.2.1.3", "2b0601040182373c020103"},
      // a UUID arc beyond 64 bits
      {"2.25.329800735698586629295641978511506172918", "6983f09da7ebcfdee0c7a1a7b2c0948cc8f9d776"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(der::oidContent(c.dotted)), c.content) << c.dotted;
    Bytes encoded = der::oid(c.dotted);
    EXPECT_EQ(der::decodeFirst(encoded).oid(), c.dotted);
  }
  for (const char* bad : {"", "1", "3.1", "1.40", "1..2", "1.2.", "1.2.a", "-1.2", "12.3"}) {
    EXPECT_THROW(der::oidContent(bad), der::DerException) << bad;
  }
}

TEST(Der, TimesSwitchToGeneralizedTimeFrom2050) {
  auto at = [](int y, unsigned m, unsigned d, int h, int mi, int s) {
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s);
  };
  struct Case {
    system_clock::time_point when;
    const char* hex;
  } cases[] = {
      {at(2049, 12, 31, 23, 59, 59), "170d3439313233313233353935395a"},  // UTCTime 491231235959Z
      {at(2050, 1, 1, 0, 0, 0), "180f32303530303130313030303030305a"},   // GeneralizedTime 20500101000000Z
      {at(1950, 1, 1, 0, 0, 0), "170d3530303130313030303030305a"},
      {at(1949, 12, 31, 12, 0, 0), "180f31393439313233313132303030305a"},
  };
  for (const auto& c : cases) EXPECT_EQ(toHex(der::time(c.when)), c.hex);
}
