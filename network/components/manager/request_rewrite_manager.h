// The rewrite rule store: `request_rewrite.json` in the settings folder with the rules' items
// files in its "rewrite" sub-folder. It converts entries of older versions, keeps the ordered
// rule list and a cache of each rule's items, and writes the files.
//
// No rule is lost: an entry that does not load stays in its place (it never matches) and is
// written back as it was read; keys a newer version wrote (in the file, a rule or an item) are
// written back after this version's own; a rule file that did not load as a whole is copied once to ".bak"
// before anything is saved over it. Every write is atomic; failed writes are logged.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "network/components/manager/request_rewrite_rule.h"

namespace lumiqo {

class RequestRewriteManager {
 public:
  // The separator of stored item paths.
  static constexpr char separator = '\\';

  // A store over `settingsFolder`: enabled, no rules, nothing read yet.
  explicit RequestRewriteManager(std::filesystem::path settingsFolder);

  // The store over the settings folder `folder` held in `slot`, made and loaded at the first call.
  // A rule file that is not a JSON object fails the call and keeps no store, so the next call
  // tries again; a "rules" that is not an array fails the first call while the store is kept.
  static RequestRewriteManager& instanceIn(std::unique_ptr<RequestRewriteManager>& slot,
                                           const std::filesystem::path& folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path ruleFile() const { return folder_ / "request_rewrite.json"; }

  // The decoded rule file; nothing when there is none (or it is empty). Fails when it cannot be
  // read or is not a JSON object.
  std::optional<Json> readRuleFile();
  // Rebuilds the rule list from a decoded rule file, converting entries of older versions (and
  // then writing the rule file). Nothing only empties the items cache.
  void reload(const std::optional<Json>& map);
  void reloadRequestRewrite();

  // Gives the rule a new items file holding `items` and appends it. Fails, adding nothing, when
  // the file cannot be written, or with std::invalid_argument when an item writes a header field
  // that cannot be written (RewriteItem::headerFieldProblem).
  void addRule(std::shared_ptr<RequestRewriteRule> rule, RewriteItems items);
  // Puts `rule` at `index`; with items, writes them to the rule's items file (a new one when it
  // has none). Fails with std::out_of_range for an index outside the list and, changing nothing,
  // with std::invalid_argument as addRule does.
  void updateRule(std::size_t index, std::shared_ptr<RequestRewriteRule> rule, std::optional<RewriteItems> items);
  // Removes the rules at the given indexes, each against the list left by the previous removal,
  // and deletes their items files. An index outside the list fails there; earlier removals stay.
  void removeIndex(const std::vector<std::size_t>& indexes);

  // The rule's items (cached after the first read), or nullptr when it has no items file.
  std::shared_ptr<const RewriteItems> getRewriteItems(const std::shared_ptr<RequestRewriteRule>& rule);
  // Makes `items` the rule's cached items without writing any file (an editor's save: the window
  // that writes the items file is another one). An item whose header fields cannot be written
  // fails it (std::invalid_argument), changing nothing.
  void setRewriteItems(const std::shared_ptr<RequestRewriteRule>& rule, RewriteItems items);
  // The first enabled rule of one of `types` whose pattern is found in `url`; none when the store
  // is disabled.
  std::shared_ptr<RequestRewriteRule> getRewriteRule(std::string_view url, std::initializer_list<RuleType> types) const;
  // The first enabled rule of `type` matching the request's domain path, whatever the store's
  // switch; otherwise a new rule for that domain path, not added to the store.
  std::shared_ptr<RequestRewriteRule> getRequestRewriteRule(const HttpRequest& request, RuleType type) const;

  // Writes the rule file. Fails (after logging) when it cannot be written.
  void flushRequestRewriteConfig();
  // Removes the items files in the store's "rewrite" folder that no rule names (left by imports
  // and removals), a minute old or older; only after the rule file loaded whole, so that every
  // file a rule names is known. The number removed.
  std::size_t removeUnnamedItemFiles();

  Json toJson() const;
  // The rule file's form with each rule's "items" (null for a rule without items file).
  Json toFullJson();

  // True for the stored form of an items path: separator, "rewrite", separator, 16 letters or
  // digits, ".json" ("\" or "/" as separator).
  static bool isStoredRewritePath(std::string_view path);
  // Where the rule's items file is; nothing (with a warning, once per rule) when its rewritePath
  // is absent or not of the stored form.
  std::optional<std::filesystem::path> resolveRewritePath(const RequestRewriteRule& rule) const;

  bool enabled = true;
  std::vector<std::shared_ptr<RequestRewriteRule>> rules;

  // A copy that shares nothing that either side changes: rules are copied, read items are kept.
  std::unique_ptr<RequestRewriteManager> clone() const;

 private:
  std::string newRewritePath() const;
  // Fails with std::invalid_argument naming the first item whose header fields cannot be written.
  static void checkItems(const RewriteItems& items);
  void writeItems(const std::filesystem::path& file, const RewriteItems& items) const;
  // Converts or loads one entry of the rule file and appends what it gives; true when converted.
  bool loadEntry(const Json& entry);

  std::filesystem::path folder_;
  std::unordered_map<std::shared_ptr<RequestRewriteRule>, std::shared_ptr<const RewriteItems>> itemsCache_;
  // False once a read of the rule file failed as a whole; the next save backs the file up first.
  bool fileLoadedWhole_ = true;
  bool ruleFileRead_ = false;  // a rule file was there and read
  // The rule file's object as last read: its keys this version does not know are written back.
  Json stored_ = Json::object();
};

}  // namespace lumiqo
