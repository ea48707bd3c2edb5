#include "network/http/http_headers.h"

#include "base/strings.h"

namespace lumiqo {

bool isValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool isWritableHeaderField(std::string_view name, std::string_view value) {
  return !name.empty() && name.find_first_of(std::string_view(":\r\n\0 \t", 6)) == std::string_view::npos &&
         isValidHeaderValue(value);
}

namespace {
// At most 80 characters of a field text, control characters written as \xNN.
std::string shown(std::string_view text) { return escapeControls(text, 80) + (text.size() > 80 ? "..." : ""); }
}  // namespace

std::optional<std::string> headerFieldError(std::string_view name, std::string_view value) {
  if (!isValidHeaderName(name)) return "Invalid header name: \"" + shown(name) + "\"";
  // The value itself is not repeated: it may be a secret (a token, a cookie).
  auto at = value.find_first_of(std::string_view("\r\n\0", 3));
  if (at == std::string_view::npos) return std::nullopt;
  const char* what = value[at] == '\r' ? "a carriage return" : value[at] == '\n' ? "a line feed" : "a NUL byte";
  return "Invalid header value of " + shown(name) + ": " + what + " at character " + std::to_string(at + 1);
}

std::size_t HttpHeaders::NameHash::operator()(std::string_view name) const {
  // FNV-1a over the lower-case bytes.
  std::size_t h = 1469598103934665603ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    h *= 1099511628211ull;
  }
  return h;
}

bool HttpHeaders::NameEqual::operator()(std::string_view a, std::string_view b) const { return equalsIgnoreCase(a, b); }

const HttpHeaders::Entry* HttpHeaders::find(std::string_view name) const {
  if (entries_.size() < kIndexFrom) {
    for (const auto& e : entries_) {
      if (equalsIgnoreCase(e.name, name)) return &e;
    }
    return nullptr;
  }
  if (!indexed_) {
    index_.clear();
    index_.reserve(entries_.size() * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].name, i);
    indexed_ = true;
  }
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

HttpHeaders::Entry* HttpHeaders::find(std::string_view name) {
  return const_cast<Entry*>(static_cast<const HttpHeaders&>(*this).find(name));
}

HttpHeaders::Entry& HttpHeaders::append(Entry entry) {
  entries_.push_back(std::move(entry));
  if (indexed_) index_.emplace(entries_.back().name, entries_.size() - 1);
  return entries_.back();
}

HeaderValues* HttpHeaders::getList(std::string_view name) {
  Entry* e = find(name);
  if (e == nullptr) return nullptr;
  // The caller may change the live list: its values as they are now are kept for an Undo.
  if (changes_ != nullptr) record({Change::Kind::valuesSet, indexOf(e), 0, Entry{{}, e->values}, {}});
  return &e->values;
}

const HeaderValues* HttpHeaders::getList(std::string_view name) const {
  const Entry* e = find(name);
  return e ? &e->values : nullptr;
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  const Entry* e = find(name);
  if (e == nullptr || e->values.empty()) return std::nullopt;
  return e->values.front();
}

std::optional<std::string_view> HttpHeaders::getView(std::string_view name) const {
  const Entry* e = find(name);
  if (e == nullptr || e->values.empty()) return std::nullopt;
  return std::string_view(e->values.front());
}

HttpHeaders::Entry& HttpHeaders::newEntry(std::string_view name) {
  // A message usually has a dozen headers or so: room for them at once.
  if (entries_.empty()) entries_.reserve(12);
  Entry& added = append(Entry{std::string(name), {}});
  record({Change::Kind::appended, 0, 0, {}, {}});
  return added;
}

void HttpHeaders::erase(Entry* e) {
  const std::size_t index = indexOf(e);
  if (indexed_) {
    // The entries after it move up one place.
    index_.erase(e->name);
    for (auto& [name, at] : index_) {
      if (at > index) --at;
    }
  }
  if (changes_ != nullptr) record({Change::Kind::erased, index, 0, std::move(*e), {}});
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

HttpHeaders& HttpHeaders::operator=(const HttpHeaders& other) {
  if (this == &other) return *this;
  if (changes_ != nullptr) {
    record({Change::Kind::replaced, 0, 0, {}, std::move(entries_)});
  }
  entries_ = other.entries_;
  dropIndex();
  return *this;
}

HttpHeaders& HttpHeaders::operator=(HttpHeaders&& other) noexcept {
  if (this == &other) return *this;
  if (changes_ != nullptr) {
    record({Change::Kind::replaced, 0, 0, {}, std::move(entries_)});
  }
  entries_ = std::move(other.entries_);
  dropIndex();
  other.dropIndex();
  return *this;
}

void HttpHeaders::clear() {
  if (changes_ != nullptr) record({Change::Kind::replaced, 0, 0, {}, std::move(entries_)});
  entries_.clear();
  dropIndex();
}

HttpHeaders::Undo::Undo(HttpHeaders& headers) : headers_(headers), outer_(headers.changes_) {
  headers_.changes_ = &changes_;
}

HttpHeaders::Undo::~Undo() {
  Changes* changes = &changes_;
  headers_.changes_ = outer_;
  if (!changes->list.empty()) headers_.dropIndex();
  auto& entries = headers_.entries_;
  // Taken back last first, so each index is the one the change was made at.
  for (auto it = changes->list.rbegin(); it != changes->list.rend(); ++it) {
    switch (it->kind) {
      case Change::Kind::erased:
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(it->index), std::move(it->entry));
        break;
      case Change::Kind::appended: entries.pop_back(); break;
      case Change::Kind::valuesSet: entries[it->index].values = std::move(it->entry.values); break;
      case Change::Kind::valuesGrown: entries[it->index].values.resize(it->oldSize); break;
      case Change::Kind::replaced: entries = std::move(it->all); break;
    }
  }
}

void HttpHeaders::add(std::string_view name, std::string value) {
  Entry* e = find(name);
  if (e != nullptr && e->name != name) {
    addValues(name, {std::move(value)});  // another spelling: the entry moves
    return;
  }
  if (e == nullptr) e = &newEntry(name);
  record({Change::Kind::valuesGrown, indexOf(e), e->values.size(), {}, {}});
  e->values.push_back(std::move(value));
}

void HttpHeaders::addValues(std::string_view name, const std::vector<std::string>& values) {
  Entry* e = find(name);
  if (e != nullptr && e->name != name) {
    // Same name in another letter case: the entry moves to the end under the new spelling.
    Entry moved{std::string(name), e->values};
    erase(e);
    e = &append(std::move(moved));
    record({Change::Kind::appended, 0, 0, {}, {}});
  } else if (e == nullptr) {
    e = &newEntry(name);
  }
  record({Change::Kind::valuesGrown, indexOf(e), e->values.size(), {}, {}});
  e->values.insert(e->values.end(), values.begin(), values.end());
}

void HttpHeaders::addAll(const HttpHeaders* other) {
  if (other == nullptr) return;
  for (const auto& e : other->entries_) {
    for (const auto& v : e.values) addValues(e.name, {v});
  }
}

void HttpHeaders::set(std::string_view name, std::string value) {
  Entry* e = find(name);
  if (e != nullptr && e->name == name) {
    if (e->values.size() == 1 && e->values.front() == value) return;  // as it is already
    if (changes_ != nullptr) {
      record({Change::Kind::valuesSet, indexOf(e), 0, Entry{{}, std::move(e->values)}, {}});
      e->values.clear();
    }
    e->values.assign(1, std::move(value));
    return;
  }
  if (e != nullptr) erase(e);
  append(Entry{std::string(name), {std::move(value)}});
  record({Change::Kind::appended, 0, 0, {}, {}});
}

bool HttpHeaders::remove(std::string_view name) {
  Entry* e = find(name);
  if (e == nullptr) return false;
  erase(e);
  return true;
}

TextMap HttpHeaders::toMap() const {
  TextMap out;
  for (const auto& e : entries_) {
    std::string joined;
    for (std::size_t i = 0; i < e.values.size(); ++i) {
      if (i > 0) joined.push_back(';');
      joined += e.values[i];
    }
    out[e.name] = std::move(joined);
  }
  return out;
}

std::string HttpHeaders::toRawHeaders() const {
  std::string out;
  for (const auto& e : entries_) {
    for (const auto& v : e.values) out += e.name + ": " + v + "\n";
  }
  return out;
}

nlohmann::ordered_json HttpHeaders::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& e : entries_) out[e.name] = std::vector<std::string>(e.values);
  return out;
}

HttpHeaders HttpHeaders::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) {
    throw nlohmann::ordered_json::type_error::create(302, "headers must be an object", &json);
  }
  HttpHeaders h;
  for (const auto& [name, values] : json.items()) {
    if (!values.is_array()) {
      throw nlohmann::ordered_json::type_error::create(302, "header values of \"" + name + "\" must be an array",
                                                       &values);
    }
    for (const auto& v : values) h.addValues(name, {v.is_string() ? v.get<std::string>() : v.dump()});
  }
  return h;
}

std::string HttpHeaders::toString() const {
  std::string out = "HttpHeaders{{";
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0) out += ", ";
    out += entries_[i].name + ": [";
    for (std::size_t j = 0; j < entries_[i].values.size(); ++j) {
      if (j > 0) out += ", ";
      out += entries_[i].values[j];
    }
    out += "]";
  }
  return out + "}}";
}

std::string HttpHeaders::contentType() const { return std::string(getView("Content-Type").value_or("")); }

std::optional<std::string> HttpHeaders::contentEncoding() const {
  auto v = getView("Content-Encoding");
  if (!v) return std::nullopt;
  return toLowerAscii(*v);
}

bool HttpHeaders::isChunked() const {
  const auto* list = getList("Transfer-Encoding");
  if (list == nullptr || list->empty()) return false;
  // The last coding of the last value decides.
  std::string_view last = list->back();
  auto comma = last.rfind(',');
  if (comma != std::string_view::npos) last = last.substr(comma + 1);
  return equalsIgnoreCase(trimView(last), "chunked");
}

std::optional<std::int64_t> HttpHeaders::getInt(std::string_view name) const {
  auto v = getView(name);
  if (!v) return std::nullopt;
  return parseDecimal(*v);
}

}  // namespace lumiqo
