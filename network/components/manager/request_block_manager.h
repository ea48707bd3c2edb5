// The block rules: `request_block.json` in the application-support folder names the requests and
// responses that the engine drops. The file is only read; it is created empty when missing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "network/components/manager/wildcard.h"
#include "network/http/http_message.h"

namespace lumiqo {

enum class BlockType { blockRequest, blockResponse };

std::string_view name(BlockType type);   // "blockRequest"
std::string_view label(BlockType type);  // "屏蔽请求"
// The type of that name; fails with std::invalid_argument.
BlockType blockTypeNameOf(std::string_view name);

class RequestBlockItem {
 public:
  RequestBlockItem(bool enabled, std::string url, BlockType type) : enabled(enabled), url(std::move(url)), type(type) {}

  bool enabled;
  std::string url;  // wildcard pattern over the domain path, anchored at its start
  BlockType type;

  bool match(std::string_view domainPath, BlockType type) const;

  // "enabled" (boolean), "url" (text) and "type" (a BlockType name) are required; fails with
  // std::invalid_argument otherwise.
  static RequestBlockItem fromJson(const Json& map);
  Json toJson() const;
  std::string toString() const;

 private:
  LazyPattern pattern_;
};

class RequestBlockManager {
 public:
  // A store over `file`, enabled and without rules until loaded.
  explicit RequestBlockManager(std::filesystem::path file);

  // The store over `folder` held in `slot`, made and loaded at the first call. When its file
  // cannot be located or created the caller gets the error and the next call tries again; when the
  // file does not load, the first caller gets the error and everyone after uses the store as it
  // stands.
  static RequestBlockManager& instanceIn(std::unique_ptr<RequestBlockManager>& slot,
                                         const std::filesystem::path& folder);

  // `folder`/request_block.json, created empty (with its folders) when it does not exist.
  static std::filesystem::path configFile(const std::filesystem::path& folder);

  // Fills the store from its file. An empty file means no rules. Fails when the file cannot be
  // read, is not a JSON object, or "list" is not an array; an entry that is not a valid rule is
  // logged and skipped.
  void load();

  bool enableBlockRequest(std::string_view domainPath) const;
  // Whether any request or response could be blocked at all.
  bool blocksAnything() const { return enabled && !list.empty(); }
  bool enableBlockResponse(std::string_view domainPath) const;

  bool enabled = true;
  std::vector<RequestBlockItem> list;

 private:
  std::filesystem::path file_;
};

}  // namespace lumiqo
