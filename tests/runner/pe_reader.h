// Reads what the tests check in a Windows program file: its subsystem, exported names and
// resources, and the strings of a version block. Only what the program's own file holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumiqo::runner::test {

struct PeResource {
  std::uint32_t type = 0;
  // A number, or a name (UTF-8).
  std::variant<std::uint32_t, std::string> name;
  std::uint32_t language = 0;
  std::vector<std::uint8_t> data;
};

struct PeImage {
  std::uint16_t machine = 0;
  std::uint16_t subsystem = 0;
  std::vector<std::string> exports;
  std::vector<PeResource> resources;

  // Throws std::runtime_error when the file is not a well-formed PE image.
  static PeImage read(const std::filesystem::path& file);

  const PeResource* find(std::uint32_t type, const std::variant<std::uint32_t, std::string>& name) const;
};

constexpr std::uint16_t kSubsystemWindowsGui = 2;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint32_t kResourceIcon = 3;
constexpr std::uint32_t kResourceGroupIcon = 14;
constexpr std::uint32_t kResourceVersion = 16;
constexpr std::uint32_t kResourceManifest = 24;

struct VersionBlock {
  // The four numbers of the file and product versions.
  std::uint16_t fileVersion[4] = {};
  std::uint16_t productVersion[4] = {};
  // String tables by their key ("040904e4": U.S. English, code page 1252), then name → value.
  std::map<std::string, std::map<std::string, std::string>> strings;
  // The Translation pairs of VarFileInfo: language, code page.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
};

// Throws std::runtime_error when the data is not a well-formed version block.
VersionBlock readVersionBlock(const std::vector<std::uint8_t>& data);

}  // namespace lumiqo::runner::test
