#include "network/client_reach.h"

#include <gtest/gtest.h>

#include "support/loop.h"

using namespace lumiqo;

TEST(ClientReach, ClientsByTheirAddress) {
  const std::vector<std::string> local = {"192.168.7.20", "fd00::20"};
  struct Case {
    const char* address;
    ClientReach reach;
  };
  const Case cases[] = {
      {"127.0.0.1", ClientReach::thisMachine},     {"127.9.9.9", ClientReach::thisMachine},
      {"::1", ClientReach::thisMachine},           {"::ffff:127.0.0.1", ClientReach::thisMachine},
      {"192.168.7.20", ClientReach::thisMachine},  {"::ffff:192.168.7.20", ClientReach::thisMachine},
      {"fd00::20", ClientReach::thisMachine},      {"10.1.2.3", ClientReach::localNetwork},
      {"172.16.0.1", ClientReach::localNetwork},   {"172.31.255.255", ClientReach::localNetwork},
      {"192.168.7.21", ClientReach::localNetwork}, {"169.254.3.4", ClientReach::localNetwork},
      {"100.64.0.1", ClientReach::localNetwork},   {"::ffff:10.0.0.8", ClientReach::localNetwork},
      {"fd12:3456::1", ClientReach::localNetwork}, {"fe80::1", ClientReach::localNetwork},
      {"172.32.0.1", ClientReach::internet},       {"100.128.0.1", ClientReach::internet},
      {"8.8.8.8", ClientReach::internet},          {"2001:db8::1", ClientReach::internet},
      {"::ffff:8.8.8.8", ClientReach::internet},   {"not an address", ClientReach::internet},
  };
  for (const auto& c : cases) EXPECT_EQ(clientReach(c.address, local), c.reach) << c.address;
}

TEST(ClientReach, WhatOutsideClientsMayNotReach) {
  struct Case {
    const char* address;
    bool closed;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"0.0.0.0", true},
      {"0.1.2.3", true},
      {"169.254.169.254", true},
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"::ffff:127.0.0.1", true},
      {"::127.0.0.1", true},
      {"::ffff:169.254.0.1", true},
      {"10.0.0.1", false},
      {"192.168.1.1", false},
      {"8.8.8.8", false},
      {"2001:db8::1", false},
      {"::ffff:8.8.8.8", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(closedToOutsideClients(asio::ip::make_address(c.address)), c.closed) << c.address;
}

TEST(ClientReach, EverySpellingOfLoopbackIsClosed) {
  TestLoop loop;
  // Literals, bracketed and mapped forms, numeric forms the resolver reads, and names.
  for (const char* host : {"127.0.0.1", "[::1]", "::ffff:127.0.0.1", "[::ffff:127.0.0.1]", "0.0.0.0", "2130706433",
                           "0x7f000001", "127.1", "localhost", "LOCALHOST", "169.254.169.254"}) {
    EXPECT_TRUE(loop.run(namesClosedAddress(host))) << host;
  }
  for (const char* host : {"10.0.0.1", "192.0.2.1", "name.that.does.not.resolve.invalid"}) {
    EXPECT_FALSE(loop.run(namesClosedAddress(host))) << host;
  }
}
