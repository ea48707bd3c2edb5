// The resident memory of this process from /proc (Linux): now, and its peak since the last reset.
#pragma once

#include <fstream>
#include <string>

namespace resident_memory {

inline long field(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// KiB resident now.
inline long nowKiB() { return field("VmRSS"); }
// KiB at the highest since the start or the last resetPeak().
inline long peakKiB() { return field("VmHWM"); }
// Starts the peak afresh at the present figure; false where the kernel does not allow it.
inline bool resetPeak() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return static_cast<bool>(refs);
}

}  // namespace resident_memory
