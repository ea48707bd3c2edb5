// The hosts mappings: `hosts.json` in the application-support folder sends a target host to
// another address before the engine connects. The file is only read; it is created empty when
// missing.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/http/http_message.h"
#include "network/components/manager/wildcard.h"

namespace lumiqo {

// One mapping, or a folder of mappings.
class HostsItem {
 public:
  std::string id;
  std::optional<std::string> parent;  // id of the folder it belongs to
  bool enabled = true;
  bool isFolder = false;
  std::string host;  // wildcard pattern: "*" stands for any run of characters
  std::optional<std::string> toAddress;

  // True when the pattern is found anywhere in `host`. A pattern that does not compile is
  // logged once and never matches.
  bool match(std::string_view host) const;

  // "host" must be a text and "enabled" a boolean; a missing "id" is generated. Fails with
  // std::invalid_argument otherwise.
  static HostsItem fromJson(const Json& map);
  Json toJson() const;
  // Time in milliseconds in base 36 and four random letters or digits.
  static std::string generateId();

 private:
  LazyPattern pattern_;  // follows `host`
};

class HostsManager {
 public:
  // A store over `folder`/hosts.json, not yet loaded.
  explicit HostsManager(std::filesystem::path folder);

  // The store over `folder` held in `slot`, made and loaded at the first call. When that load
  // fails, the first caller gets the error and everyone after uses the store as it stands.
  static HostsManager& instanceIn(std::unique_ptr<HostsManager>& slot, const std::filesystem::path& folder);

  // The file, created empty (with its folders) when it does not exist.
  const std::filesystem::path& configFile();
  // Fills the store from the file. An empty file means no mappings. Fails when the file cannot
  // be created or read, is not a JSON object, or "list" is not an array; an entry that is not a
  // valid mapping is logged and skipped.
  void load();

  // The first enabled mapping whose pattern matches `host`, looking into enabled folders.
  const HostsItem* getHosts(std::string_view host) const;

  bool enabled = true;
  std::vector<HostsItem> list;                            // top-level entries, file order
  std::map<std::string, std::vector<HostsItem>> folders;  // folder id -> its items

 private:
  std::filesystem::path folder_;
  std::optional<std::filesystem::path> configFile_;
};

}  // namespace lumiqo
