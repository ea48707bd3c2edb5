#include "base/ip.h"
#include "platform/network_interfaces.h"

#include <sched.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"

using namespace lumiqo;

namespace {

TEST(LocalIps, WeightsOrderTheInterfaces) {
  const std::pair<const char*, int> weights[] = {{"WLAN", -10}, {"wlan0", -10}, {"Wlan 2", -10}, {"en0", -1},
                                                 {"en1", 1},    {"ccmn0", 0},   {"eth0", 1},     {"xwlan", 1}};
  for (const auto& [name, w] : weights) EXPECT_EQ(weight(NetworkInterface{name, {}}), w) << name;

  std::vector<NetworkInterface> interfaces = {
      {"eth0", {"10.0.0.2", "10.0.0.3"}},
      {"ccmn1", {"10.1.0.2"}},
      {"eth1", {"10.0.0.2"}},
      {"en0", {"10.2.0.2"}},
      {"wlan0", {"10.3.0.2"}},
      {"eth2", {"10.4.0.2"}},
      {"tun0", {}},
  };
  EXPECT_EQ(localIps(interfaces),
            (std::vector<std::string>{"10.3.0.2", "10.2.0.2", "10.1.0.2", "10.0.0.2", "10.4.0.2"}));
}

// What `ip -4 -o addr` lists, reduced the way localIps reduces the interfaces: no loopback, no
// link-local, no secondary addresses, the first address of each interface.
std::vector<NetworkInterface> fromIpCommand(const std::string& output) {
  std::vector<NetworkInterface> out;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    if (w.size() < 4 || w[2] != "inet") continue;
    std::string address = w[3].substr(0, w[3].find('/'));
    bool secondary = std::find(w.begin(), w.end(), "secondary") != w.end();
    if (w[1] == "lo" || address.starts_with("127.") || address.starts_with("169.254.") || secondary) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const NetworkInterface& i) { return i.name == w[1]; });
    if (it == out.end()) it = out.insert(out.end(), NetworkInterface{w[1], {}});
    it->addresses.push_back(address);
  }
  return out;
}

TEST(LocalIps, AgreesWithTheIpCommand) {
  auto ip = platform::runProcess("ip", {"-4", "-o", "addr"});
  ASSERT_EQ(ip.exitCode, 0) << ip.err;
  EXPECT_EQ(localIps(), localIps(fromIpCommand(ip.out)));
}

// In a network namespace of the test's own: interfaces named to exercise the weights, a link-local
// and a secondary address, a labelled address and an address held by two interfaces.
TEST(LocalIps, ReadsTheInterfacesOfANetworkNamespace) {
  std::string skip;
  std::string failure;
  std::vector<std::string> found;
  std::string ipOutput;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skip = "cannot create a network namespace here";
      return;
    }
    const std::vector<std::vector<std::string>> setup = {
        {"link", "add", "eth7", "type", "veth", "peer", "name", "ccmn1"},
        {"link", "add", "en0", "type", "veth", "peer", "name", "wlan0"},
        {"link", "add", "eth8", "type", "veth", "peer", "name", "eth9"},
        {"addr", "add", "10.9.7.1/24", "dev", "eth7"},
        {"addr", "add", "10.9.3.1/24", "dev", "eth7", "label", "eth7:1"},
        {"addr", "add", "10.9.1.1/24", "dev", "ccmn1"},
        {"addr", "add", "169.254.3.3/16", "dev", "en0"},
        {"addr", "add", "10.9.0.1/24", "dev", "en0"},
        {"addr", "add", "10.9.2.1/24", "dev", "wlan0"},
        {"addr", "add", "10.9.2.2/24", "dev", "wlan0"},
        {"addr", "add", "10.9.7.1/24", "dev", "eth8"},
    };
    for (const auto& args : setup) {
      auto r = platform::runProcess("ip", args);
      if (r.exitCode != 0) {
        skip = "ip " + args[0] + " " + args[1] + " failed: " + r.err;
        return;
      }
    }
    found = localIps();
    ipOutput = platform::runProcess("ip", {"-4", "-o", "addr"}).out;
  }).join();
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(found, (std::vector<std::string>{"10.9.2.1", "10.9.0.1", "10.9.1.1", "10.9.7.1"}));
  EXPECT_EQ(found, localIps(fromIpCommand(ipOutput))) << ipOutput;
}

}  // namespace
