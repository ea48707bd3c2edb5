// Shared pieces of the fuzz targets: cut points drawn from a seed, and failing loudly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz {

// Ascending cut points that split `size` bytes into pieces of 1 to 64 bytes.
inline std::vector<std::size_t> randomCuts(std::uint32_t seed, std::size_t size) {
  std::minstd_rand rng(seed | 1u);
  std::vector<std::size_t> cuts;
  std::size_t at = 0;
  while (true) {
    at += 1 + rng() % 64;
    if (at >= size) break;
    cuts.push_back(at);
  }
  return cuts;
}

template <typename A, typename B>
void require(bool ok, const char* what, const A& expected, const B& got) {
  if (ok) return;
  std::ostringstream os;
  os << what << "\n=== expected\n" << expected << "\n=== got\n" << got << "\n";
  std::fputs(os.str().c_str(), stderr);
  __builtin_trap();
}

}  // namespace fuzz
