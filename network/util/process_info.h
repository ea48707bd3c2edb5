// The client program behind a connection.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace lumiqo {

struct ProcessInfo {
  std::string id;    // the executable's file name
  std::string name;  // id up to its first "."
  std::string path;  // the executable's full path

  ProcessInfo() = default;
  ProcessInfo(std::string id_, std::string name_, std::string path_)
      : id(std::move(id_)), name(std::move(name_)), path(std::move(path_)) {}

  nlohmann::ordered_json toJson() const { return {{"id", id}, {"name", name}, {"path", path}}; }
};

}  // namespace lumiqo
