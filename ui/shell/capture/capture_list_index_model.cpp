#include "ui/shell/capture/capture_list_index_model.h"

#include <algorithm>

#include "base/base64.h"
#include "base/bytes.h"
#include "network/components/js/md5_bridge.h"
#include "network/util/uri.h"

namespace lumiqo::ui::shell {

namespace {

const char* kUrlKeyAttribute = "urlKey";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every escape of the query is complete and every decoded part is UTF-8.
bool decodable(std::string_view query) {
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (query[i] == '%' && (i + 2 >= query.size() || !isHex(query[i + 1]) || !isHex(query[i + 2]))) return false;
  }
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(start, amp - start);
    std::size_t eq = pair.find('=');
    if (!isValidUtf8(percentDecode(pair.substr(0, eq), true))) return false;
    if (eq != std::string_view::npos && !isValidUtf8(percentDecode(pair.substr(eq + 1), true))) return false;
    start = amp + 1;
  }
  return true;
}

}  // namespace

// ---- helpers ----

namespace utils {

std::string requestUrlExceptQuery(const std::string& url, const std::vector<std::string>& names) {
  std::optional<Url> parsed = Url::parse(url);
  if (!parsed) return url;
  const std::string query = parsed->query.value_or("");
  if (!decodable(query)) return url;
  TextMap parameters = parseQuery(query);
  for (const auto& name : names) parameters.erase(name);
  parsed->query = UriUtils::mapToQuery(&parameters);
  return parsed->toString();
}

std::string getPatterString(const std::string& url) {
  std::string rc;
  if (std::optional<Url> parsed = Url::parse(url); parsed && parsed->query && decodable(*parsed->query)) {
    TextMap parameters = parseQuery(*parsed->query);
    if (auto it = parameters.find("rc"); it != parameters.end()) rc = it->second;
  }
  if (rc.empty()) return "";
  std::optional<Bytes> decoded = base64Decode(rc);
  if (!decoded) return "";
  const std::string_view text = asChars(*decoded);
  // The first run after an "@" that reaches the next "@" without a line break.
  std::size_t at = text.find('@');
  while (at != std::string_view::npos) {
    const std::size_t from = at + 1;
    const std::size_t stop = text.find_first_of("@\n\r", from);
    if (stop == std::string_view::npos) return "";
    if (text[stop] == '@') return std::string(text.substr(from, stop - from));
    at = text.find('@', stop);
  }
  return "";
}

}  // namespace utils

std::string urlMd5(const std::string& text) { return Md5Bridge::md5Hex(asBytes(text)); }

std::string urlKey(const HttpRequest& request) {
  return urlMd5(utils::requestUrlExceptQuery(request.requestUrl(), {"_session_id", "testst"}));
}

UrlKey urlKeyOf(const HttpRequest& request) {
  // The key never changes for a request: it is kept among the request's attributes, which only
  // the UI side of the exchange carries.
  auto& attributes = const_cast<HttpRequest&>(request).attributes;
  if (auto it = attributes.find(kUrlKeyAttribute); it != attributes.end()) {
    if (const auto* key = std::any_cast<UrlKey>(&it->second)) return *key;
  }
  const std::string hex = urlKey(request);
  UrlKey key;
  key.hi = std::stoull(hex.substr(0, 16), nullptr, 16);
  key.lo = std::stoull(hex.substr(16, 16), nullptr, 16);
  attributes[kUrlKeyAttribute] = key;
  return key;
}

// ---- the rows ----

void KeyCounts::clear() {
  occupied_ = 0;
  if (++generation_ != 0) return;
  // After 2^32 fills the old generations come round again: the slots are wiped once.
  for (Slot& slot : slots_) slot.generation = 0;
  generation_ = 1;
}

std::size_t KeyCounts::find(const UrlKey& key) const {
  if (slots_.empty()) return std::string::npos;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = (key.hi ^ key.lo) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!used(slot)) return std::string::npos;
    if (slot.key == key) return i;
  }
}

void KeyCounts::grow() {
  std::vector<Slot> old = std::move(slots_);
  const std::uint32_t oldGeneration = generation_;
  slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
  generation_ = 1;
  occupied_ = 0;
  for (const Slot& slot : old) {
    if (slot.generation != oldGeneration || slot.count == 0) continue;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (slot.key.hi ^ slot.key.lo) & mask;
    while (used(slots_[i])) i = (i + 1) & mask;
    slots_[i] = Slot{slot.key, slot.count, generation_};
    ++occupied_;
  }
}

void KeyCounts::add(const UrlKey& key) {
  if (std::size_t at = find(key); at != std::string::npos) {
    ++slots_[at].count;
    return;
  }
  if ((occupied_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = (key.hi ^ key.lo) & mask;
  while (used(slots_[i])) i = (i + 1) & mask;
  slots_[i] = Slot{key, 1, generation_};
  ++occupied_;
}

void KeyCounts::remove(const UrlKey& key) {
  if (std::size_t at = find(key); at != std::string::npos && slots_[at].count > 0) --slots_[at].count;
}

bool KeyCounts::contains(const UrlKey& key) const {
  const std::size_t at = find(key);
  return at != std::string::npos && slots_[at].count > 0;
}

std::size_t KeyIds::find(const UrlKey& key, bool& found) const {
  found = false;
  const std::size_t mask = slots_.size() - 1;
  std::size_t place = std::string::npos;  // the first tombstone on the way
  for (std::size_t i = (key.hi ^ key.lo) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id == kEmpty) return place != std::string::npos ? place : i;
    if (slot.key == key) {
      found = slot.id != kGone;
      return i;
    }
    if (slot.id == kGone && place == std::string::npos) place = i;
  }
}

std::uint32_t KeyIds::find(const UrlKey& key) const {
  if (slots_.empty()) return none;
  bool found = false;
  const std::size_t at = find(key, found);
  return found ? slots_[at].id : none;
}

void KeyIds::grow() {
  std::vector<Slot> old = std::move(slots_);
  std::size_t live = 0;
  for (const Slot& slot : old) live += slot.id != kEmpty && slot.id != kGone;
  std::size_t size = 64;
  while (size < (live + 1) * 4) size *= 2;
  slots_.assign(size, Slot{});
  occupied_ = 0;
  const std::size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (slot.id == kEmpty || slot.id == kGone) continue;
    std::size_t i = (slot.key.hi ^ slot.key.lo) & mask;
    while (slots_[i].id != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
    slotOf_[slot.id] = i;
    ++occupied_;
  }
}

std::uint32_t KeyIds::hold(const UrlKey& key) {
  if ((occupied_ + 1) * 2 > slots_.size()) grow();
  bool found = false;
  const std::size_t at = find(key, found);
  Slot& slot = slots_[at];
  if (found) {
    ++slot.holds;
    return slot.id;
  }
  if (slot.id == kEmpty) ++occupied_;
  std::uint32_t id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
    slotOf_[id] = at;
  } else {
    id = static_cast<std::uint32_t>(slotOf_.size());
    slotOf_.push_back(at);
  }
  slot = Slot{key, id, 1};
  return id;
}

void KeyIds::release(std::uint32_t id) {
  if (id >= slotOf_.size()) return;
  Slot& slot = slots_[slotOf_[id]];
  if (slot.id != id || slot.holds == 0) return;
  if (--slot.holds > 0) return;
  slot.id = kGone;
  free_.push_back(id);
}

void KeyIds::clear() {
  slots_.clear();
  slotOf_.clear();
  free_.clear();
  occupied_ = 0;
}

void RowPlaces::clear() {
  used_ = 0;
  if (++generation_ != 0) return;
  for (Slot& slot : slots_) slot.generation = 0;
  generation_ = 1;
}

std::size_t RowPlaces::home(const HttpRequest* request) const {
  // Objects are at least 16-byte aligned: the low bits carry nothing.
  const auto bits = reinterpret_cast<std::uintptr_t>(request) >> 4;
  return (bits * 0x9E3779B97F4A7C15ull) & (slots_.size() - 1);
}

void RowPlaces::grow(std::size_t size) {
  std::vector<Slot> old = std::move(slots_);
  const std::uint32_t oldGeneration = generation_;
  slots_.assign(size, Slot{});
  generation_ = 1;
  used_ = 0;
  for (const Slot& slot : old) {
    if (slot.generation == oldGeneration) set(slot.request, slot.row);
  }
}

void RowPlaces::set(const HttpRequest* request, std::size_t row) {
  if ((used_ + 1) * 2 > slots_.size()) grow(std::max<std::size_t>(64, slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(request);
  while (used(slots_[i]) && slots_[i].request != request) i = (i + 1) & mask;
  if (!used(slots_[i])) ++used_;
  slots_[i] = Slot{request, static_cast<std::uint32_t>(row), generation_};
}

std::size_t RowPlaces::find(const HttpRequest* request) const {
  if (slots_.empty()) return npos;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(request); used(slots_[i]); i = (i + 1) & mask) {
    if (slots_[i].request == request) return slots_[i].row;
  }
  return npos;
}

void ViewRequests::push_back(Item request) {
  const UrlKey key = urlKeyOf(*request);
  push_back(std::move(request), key);
}

void ViewRequests::push_back(Item request, const UrlKey& key) {
  heldRows_.set(request.get(), rows_.size());
  heldKeys_.add(key);
  rows_.push_back(Row{request.get(), KeyIds::none});
  held_.push_back(std::move(request));
}

std::size_t ViewRequests::pushListed(HttpRequest& request, std::uint32_t keyId) {
  if (keyId >= counts_.size()) counts_.resize(std::max<std::size_t>(keyId + 1, counts_.size() * 2), 0);
  ++counts_[keyId];
  rows_.push_back(Row{&request, keyId});
  return rows_.size() - 1;
}

void ViewRequests::clear() {
  rows_.clear();
  std::fill(counts_.begin(), counts_.end(), 0);
  held_.clear();
  heldKeys_.clear();
  heldRows_.clear();
  ++epoch_;
}

std::size_t ViewRequests::retain(const std::function<bool(const HttpRequest&)>& keep,
                                 std::vector<std::uint32_t>* moved) {
  if (moved) moved->assign(rows_.size(), KeyIds::none);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row row = rows_[i];
    if (keep(*row.request)) {
      if (moved) (*moved)[i] = static_cast<std::uint32_t>(kept);
      rows_[kept++] = row;
    } else if (row.keyId != KeyIds::none) {
      --counts_[row.keyId];
    } else {
      heldKeys_.remove(urlKeyOf(*row.request));
    }
  }
  const std::size_t gone = rows_.size() - kept;
  if (gone == 0) return 0;
  rows_.resize(kept);
  ++epoch_;
  if (!held_.empty()) {
    std::erase_if(held_, [&keep](const Item& r) { return !keep(*r); });
    heldRows_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].keyId == KeyIds::none) heldRows_.set(rows_[i].request, i);
    }
  }
  return gone;
}

}  // namespace lumiqo::ui::shell
