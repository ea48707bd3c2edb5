// The header block of a message: an ordered multi-map from names to values. Lookup ignores the
// letter case of names; the spelling last written is the one kept, shown and sent. A block of
// more than a few names keeps an index of them beside the ordered list, so that a long block
// costs one lookup per line, not a scan of the names before it.
//
// Values are text: bytes read from the wire are stored as the characters of the same codes, so a
// header survives wire -> JSON -> wire byte for byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "network/util/uri.h"

namespace lumiqo {

// What a header field may hold when the engine writes it. A CR, LF or NUL inside a name or a value
// would end the field (or the whole head) early and let the rest be read as fields of its own, or
// as a body out of step with its length, so the engine never writes one, whatever the field came
// from (a rule, a script, the request editor). Every place where fields enter the engine checks
// them with these functions; the encoders check again.
//
// A value may hold any byte but CR, LF and NUL.
bool isValidHeaderValue(std::string_view value);
// A name is a token: at least one of the characters RFC 9110 allows in one (letters, digits and
// !#$%&'*+-.^_`|~).
bool isValidHeaderName(std::string_view name);
// What the encoders write, the last check before the wire: a value as isValidHeaderValue says and
// a non-empty name that no line end, NUL, colon or white space splits (a name that came from the
// wire is written as it came, token or not).
bool isWritableHeaderField(std::string_view name, std::string_view value);
// Why a field cannot be written as given, or nothing when it can: "Invalid header name: "<name>""
// (control characters shown as \xNN) or "Invalid header value of <name>: a line feed at
// character 5". The value is never repeated: it may be a secret.
std::optional<std::string> headerFieldError(std::string_view name, std::string_view value);

// The values of one header name, in order. Nearly every name has one value: it is kept inline,
// so a header costs no list of its own; a second value moves them all into a list.
class HeaderValues {
 public:
  using value_type = std::string;
  using size_type = std::size_t;
  using iterator = std::string*;
  using const_iterator = const std::string*;
  using reference = std::string&;
  using const_reference = const std::string&;

  HeaderValues() = default;
  HeaderValues(std::initializer_list<std::string> values) { assignRange(values.begin(), values.end()); }
  HeaderValues(const std::vector<std::string>& values) { assignRange(values.begin(), values.end()); }  // NOLINT
  HeaderValues(const HeaderValues& other) = default;
  HeaderValues(HeaderValues&& other) noexcept
      : one_(std::move(other.one_)), many_(std::move(other.many_)), hasOne_(other.hasOne_) {
    other.clear();
  }
  HeaderValues& operator=(const HeaderValues& other) = default;
  HeaderValues& operator=(HeaderValues&& other) noexcept {
    if (this == &other) return *this;
    one_ = std::move(other.one_);
    many_ = std::move(other.many_);
    hasOne_ = other.hasOne_;
    other.clear();
    return *this;
  }

  std::size_t size() const { return many_.empty() ? (hasOne_ ? 1 : 0) : many_.size(); }
  bool empty() const { return size() == 0; }
  std::string* data() { return many_.empty() ? &one_ : many_.data(); }
  const std::string* data() const { return many_.empty() ? &one_ : many_.data(); }
  iterator begin() { return data(); }
  iterator end() { return data() + size(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  std::string& front() { return *data(); }
  const std::string& front() const { return *data(); }
  std::string& back() { return data()[size() - 1]; }
  const std::string& back() const { return data()[size() - 1]; }
  std::string& operator[](std::size_t i) { return data()[i]; }
  const std::string& operator[](std::size_t i) const { return data()[i]; }

  void push_back(std::string value) {
    if (many_.empty() && !hasOne_) {
      one_ = std::move(value);
      hasOne_ = true;
      return;
    }
    if (many_.empty()) {
      many_.reserve(2);
      many_.push_back(std::move(one_));
      one_.clear();
      hasOne_ = false;
    }
    many_.push_back(std::move(value));
  }
  // Appends [first, last); only the end is a place to insert at.
  template <typename It>
  void insert(const_iterator at, It first, It last) {
    (void)at;
    for (; first != last; ++first) push_back(*first);
  }
  void assign(std::size_t count, const std::string& value) {
    clear();
    for (std::size_t i = 0; i < count; ++i) push_back(value);
  }
  void resize(std::size_t count) {
    while (size() > count) popBack();
    while (size() < count) push_back({});
  }
  void clear() {
    one_.clear();
    many_.clear();
    hasOne_ = false;
  }

  operator std::vector<std::string>() const { return std::vector<std::string>(begin(), end()); }  // NOLINT
  friend bool operator==(const HeaderValues& a, const HeaderValues& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const HeaderValues& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  template <typename It>
  void assignRange(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
  void popBack() {
    if (many_.empty()) {
      one_.clear();
      hasOne_ = false;
      return;
    }
    many_.pop_back();
    if (many_.size() == 1) {
      one_ = std::move(many_.front());
      many_.clear();
      hasOne_ = true;
    }
  }

  std::string one_;                // the value while there is at most one
  std::vector<std::string> many_;  // every value once there are two or more
  bool hasOne_ = false;
};

class HttpHeaders {
 public:
  struct Entry {
    std::string name;
    HeaderValues values;
  };

  HttpHeaders() = default;

 private:
  // What Undo takes back, in the order it was done.
  struct Change {
    enum class Kind { erased, appended, valuesSet, valuesGrown, replaced } kind;
    std::size_t index = 0;
    std::size_t oldSize = 0;
    Entry entry;             // erased: the entry; valuesSet: the values before
    std::vector<Entry> all;  // replaced: the whole block before
  };
  // A write's wire view makes a handful of changes: room for them comes with the record.
  struct Changes {
    static constexpr std::size_t kInPlace = 6;
    Changes() { list.reserve(kInPlace); }
    Changes(const Changes&) = delete;
    Changes& operator=(const Changes&) = delete;
    alignas(Change) std::byte storage[kInPlace * sizeof(Change)];
    std::pmr::monotonic_buffer_resource arena{storage, sizeof storage};
    std::pmr::vector<Change> list{&arena};
  };

 public:
  // A copy or a moved block has no record of changes (see Undo); assigning to a block that
  // keeps one is itself a change it records.
  HttpHeaders(const HttpHeaders& other) : entries_(other.entries_) {}
  HttpHeaders(HttpHeaders&& other) noexcept : entries_(std::move(other.entries_)) { other.dropIndex(); }
  HttpHeaders& operator=(const HttpHeaders& other);
  HttpHeaders& operator=(HttpHeaders&& other) noexcept;

  // Records every change made to `headers` while it lives and takes them all back at its end,
  // so the block is again entry for entry what it was (a message's wire view for one write),
  // without copying the entries that stay as they are.
  class Undo {
   public:
    explicit Undo(HttpHeaders& headers);
    ~Undo();
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

   private:
    HttpHeaders& headers_;
    HttpHeaders::Changes* outer_;
    HttpHeaders::Changes changes_;
  };

  // The stored (live) list of a name, or nullptr.
  HeaderValues* getList(std::string_view name);
  const HeaderValues* getList(std::string_view name) const;
  // The first value; nothing when the name is absent or has no values.
  std::optional<std::string> get(std::string_view name) const;
  // The same without a copy: valid until the block next changes.
  std::optional<std::string_view> getView(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  void add(std::string_view name, std::string value);
  void addValues(std::string_view name, const std::vector<std::string>& values);
  void addAll(const HttpHeaders* other);
  void set(std::string_view name, std::string value);
  bool remove(std::string_view name);
  void clear();

  template <typename F>
  void forEach(F&& action) const {
    for (const auto& e : entries_) action(e.name, e.values);
  }
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  TextMap toMap() const;             // values joined with ";"
  std::string toRawHeaders() const;  // "name: value\n" per value
  nlohmann::ordered_json toJson() const;
  // Every value of the map must be an array; each element's text form becomes a value.
  // Fails with nlohmann::json::type_error otherwise.
  static HttpHeaders fromJson(const nlohmann::ordered_json& json);
  std::string toString() const;

  // Typed accessors.
  std::string contentType() const;  // "" when absent
  void setContentType(std::string value) { set("Content-Type", std::move(value)); }
  std::optional<std::string> contentEncoding() const;  // lower case
  bool isGzip() const { return contentEncoding() == "gzip"; }
  // True when the last transfer coding is "chunked" ("gzip, chunked" included).
  bool isChunked() const;
  std::optional<std::string> host() const { return get("Host"); }
  void setHost(std::string value) { set("Host", std::move(value)); }
  // The first value as a decimal integer; nothing when absent; FormatException when not a number.
  std::optional<std::int64_t> getInt(std::string_view name) const;
  std::int64_t contentLength() const { return getInt("Content-Length").value_or(0); }
  void setContentLength(std::int64_t length) { set("Content-Length", std::to_string(length)); }

 private:
  friend class Undo;
  void record(Change change) {
    if (changes_ != nullptr) changes_->list.push_back(std::move(change));
  }
  std::size_t indexOf(const Entry* e) const { return static_cast<std::size_t>(e - entries_.data()); }
  void erase(Entry* e);

  Entry* find(std::string_view name);
  const Entry* find(std::string_view name) const;
  // A new, empty entry at the end.
  Entry& newEntry(std::string_view name);
  // Appends an entry (the index follows).
  Entry& append(Entry entry);
  // The entries were replaced wholesale: the index is made again when next needed.
  void dropIndex() {
    index_.clear();
    indexed_ = false;
  }

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const;
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  // Below this many names a scan is quicker than the index.
  static constexpr std::size_t kIndexFrom = 16;

  std::vector<Entry> entries_;
  Changes* changes_ = nullptr;
  // Name (any letter case) -> position in entries_, for blocks of kIndexFrom names or more.
  mutable std::unordered_map<std::string, std::size_t, NameHash, NameEqual> index_;
  mutable bool indexed_ = false;
};

}  // namespace lumiqo
