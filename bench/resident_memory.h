// The process's resident memory, for the benchmarks' memory figures.
#pragma once

#include <fstream>
#include <string>

// VmRSS of /proc/self/status in KiB; 0 where it cannot be read.
inline long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}
