// The capture list's index: the address key each request is shown under (an address without
// its session parameters), the pairing key of separate video and audio tracks, and the tables
// the list keeps its rows and their keys in, which a filter change fills anew in the storage of
// the last one.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "network/http/http_message.h"

namespace lumiqo::ui::shell {

namespace utils {
// `url` with the query parameters of these names removed: the decoded parameters (a repeated
// name keeps the place of its first occurrence and its last value, a name without "=" the empty
// value) are written back with UriUtils::mapToQuery. An address that does not parse, or whose
// query cannot be decoded (a broken escape, bytes that are not UTF-8), is given back unchanged.
std::string requestUrlExceptQuery(const std::string& url, const std::vector<std::string>& names);
// The pairing key of a separate track: the decoded query parameter "rc", Base64-decoded, its
// bytes taken as characters; the first run between two "@" on one line. "" when any step finds
// nothing (no "rc", a value that is no Base64, no such run).
std::string getPatterString(const std::string& url);
}  // namespace utils

// Lower-case hexadecimal MD5 of the text's bytes.
std::string urlMd5(const std::string& text);
// The address key: urlMd5 of the request URL without "_session_id" and "testst".
std::string urlKey(const HttpRequest& request);

// An address key: the 128 bits of the MD5 digest that urlKey writes in hexadecimal.
struct UrlKey {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  bool operator==(const UrlKey&) const = default;
};
// The same as 128 bits, kept on the request once computed.
UrlKey urlKeyOf(const HttpRequest& request);

// How many rows carry each key, in one open-addressed table. Emptying it keeps its slots (they are
// told apart by a generation), so a view filled anew neither frees nor allocates.
class KeyCounts {
 public:
  void clear();
  void add(const UrlKey& key);
  void remove(const UrlKey& key);
  bool contains(const UrlKey& key) const;

 private:
  struct Slot {
    UrlKey key;
    std::uint32_t count = 0;
    // In use when it is the table's; a slot in use whose count went to 0 is a tombstone.
    std::uint32_t generation = 0;
  };
  bool used(const Slot& slot) const { return slot.generation == generation_; }
  std::size_t find(const UrlKey& key) const;  // the slot holding key, or npos
  void grow();
  std::vector<Slot> slots_;
  std::size_t occupied_ = 0;
  std::uint32_t generation_ = 1;
};

// A small number for each address key that listed requests carry, held while one
// does: the view counts the keys it shows in a plain array indexed by these numbers, which a
// filter change fills without a table lookup per row.
class KeyIds {
 public:
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  // The key's number, held once more (a key no request holds gets a free number).
  std::uint32_t hold(const UrlKey& key);
  // One holder fewer; the number of a key that nobody holds any more is free for another key.
  void release(std::uint32_t id);
  // The key's number, or none.
  std::uint32_t find(const UrlKey& key) const;
  void clear();

 private:
  static constexpr std::uint32_t kEmpty = none;     // a slot never used since the last growth
  static constexpr std::uint32_t kGone = none - 1;  // a slot whose key nobody holds (a tombstone)
  struct Slot {
    UrlKey key;
    std::uint32_t id = kEmpty;
    std::uint32_t holds = 0;
  };
  std::size_t find(const UrlKey& key, bool& found) const;  // the key's slot, or where it would go
  void grow();
  std::vector<Slot> slots_;
  std::vector<std::size_t> slotOf_;  // by number: its slot
  std::vector<std::uint32_t> free_;
  std::size_t occupied_ = 0;  // slots that are not empty, tombstones included
};

// Where each request object's row is, in one open-addressed table, emptied by a generation
// count like KeyCounts (rows never leave it one by one).
class RowPlaces {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  void clear();
  // The request's row is `row` (a later row of the same request wins).
  void set(const HttpRequest* request, std::size_t row);
  std::size_t find(const HttpRequest* request) const;

 private:
  struct Slot {
    const HttpRequest* request = nullptr;
    std::uint32_t row = 0;
    std::uint32_t generation = 0;  // in use when it is the table's
  };
  bool used(const Slot& slot) const { return slot.generation == generation_; }
  std::size_t home(const HttpRequest* request) const;
  void grow(std::size_t size);
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::uint32_t generation_ = 1;
};

// The rows of a capture view in the order they became visible, with the address keys they hold.
// A row points at its request. The capture store owns the requests it lists for as long as they
// are shown (the view lets go of a request before or as it leaves the store's list); the model
// keeps the places of their rows beside the list, and their keys are counted by number
// (KeyIds). A request shown that the store does not list (the feed may show one it declined
// as a duplicate) is kept by the view itself, which also keeps its row and key. The storage is
// kept from one filter to the next.
class ViewRequests {
 public:
  using Item = std::shared_ptr<HttpRequest>;

  // A row the view keeps a reference of its own for.
  void push_back(Item request);
  void push_back(Item request, const UrlKey& key);
  // A row of a request the store lists, whose key has the number `keyId`; gives its place.
  std::size_t pushListed(HttpRequest& request, std::uint32_t keyId);
  void clear();
  void reserve(std::size_t count) { rows_.reserve(count); }
  // Keeps the requests for which `keep` holds; gives how many went. With `moved`, the new place
  // of each old row (KeyIds::none for a row that went) when any went.
  std::size_t retain(const std::function<bool(const HttpRequest&)>& keep, std::vector<std::uint32_t>* moved = nullptr);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // The request of a row, as a new reference.
  Item front() const { return rows_.front().request->shared_from_this(); }
  Item back() const { return rows_.back().request->shared_from_this(); }
  Item operator[](std::size_t i) const { return rows_[i].request->shared_from_this(); }
  const HttpRequest& request(std::size_t i) const { return *rows_[i].request; }
  // Row `row` shows the request.
  bool shows(std::size_t row, const HttpRequest& request) const {
    return row < rows_.size() && rows_[row].request == &request;
  }
  // A listed row with this key number is shown.
  bool showsKey(std::uint32_t keyId) const { return keyId < counts_.size() && counts_[keyId] > 0; }
  // A row pushed with a reference carries the key.
  bool holdsKey(const UrlKey& key) const { return heldKeys_.contains(key); }
  // The place of the row of a request pushed with a reference (its latest, should it be shown
  // twice), or npos.
  std::size_t heldRowOf(const HttpRequest& request) const { return heldRows_.find(&request); }
  // Moves on whenever rows leave (a clear or a removal); between two moves rows are only appended.
  std::size_t epoch() const { return epoch_; }

 private:
  struct Row {
    HttpRequest* request;
    std::uint32_t keyId;  // KeyIds::none for a row pushed with a reference
  };
  std::vector<Row> rows_;
  std::vector<std::uint32_t> counts_;  // listed rows by key number
  std::vector<Item> held_;             // the references of the rows pushed with one
  KeyCounts heldKeys_;
  RowPlaces heldRows_;
  std::size_t epoch_ = 0;
};

}  // namespace lumiqo::ui::shell
