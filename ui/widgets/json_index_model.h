// A JSON text read once into a flat index of its values, for the JSON views of big bodies: one
// entry of 32 bytes per value, in the order the values stand in the text, pointing into the
// text, which the index keeps. Keys, strings and numbers are decoded when asked for, so a body of
// 64 MB reads in a fraction of the time and memory a decoded value takes, and there is nothing to
// free but two buffers. Reading is one pass without recursion (any depth), and accepts what the
// JSON library accepts: RFC 8259 with UTF-8 checked inside strings, a byte order mark before the
// value, integers too large for 64 bits read as floating-point numbers, no number beyond the
// double range. An index never changes once made; any thread may read it.
//
//   auto index = JsonIndex::read(std::make_shared<const std::string>(body));
//   for (std::uint32_t child : index->childrenOf(0)) use(index->keyOf(child), index->toJson(child));
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumiqo::ui::widgets {

using Json = nlohmann::ordered_json;

class JsonIndex {
 public:
  enum class Kind : std::uint8_t { null, boolean, integer, floating, string, array, object };
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  struct Value {
    Kind kind = Kind::null;
    bool truth = false;            // a boolean's value
    std::uint32_t parent = kNone;  // the container it stands in; kNone for the top value
    std::uint32_t end = 0;         // the entry after it and all it holds
    std::uint32_t count = 0;       // a container's entries or items
    std::uint32_t at = 0;          // its text: where it starts and how long it is (brackets,
    std::uint32_t length = 0;      // quotes included)
    std::uint32_t keyAt = 0;       // an object entry's key, quotes included
    std::uint32_t keyLength = 0;
  };

  // Where a text stops being JSON, as a byte offset from 0 counted the way the JSON library
  // counts (the byte it could not go on at), and the library's reason.
  class Failure : public std::runtime_error {
   public:
    Failure(std::size_t byte, const std::string& reason) : std::runtime_error(reason), byte(byte) {}
    std::size_t byte;
  };

  // Reads a text of less than 4 GiB; throws Failure when it is no JSON. The index keeps `owner`,
  // which keeps the text.
  static std::shared_ptr<const JsonIndex> read(std::string_view text, std::shared_ptr<const void> owner);
  static std::shared_ptr<const JsonIndex> read(std::shared_ptr<const std::string> text);
  // The index of a value, read from its compact JSON text.
  static std::shared_ptr<const JsonIndex> of(const Json& value);

  // The values; the first is the top one.
  std::size_t size() const { return values_.size(); }
  const Value& operator[](std::uint32_t i) const { return values_[i]; }
  bool opens(std::uint32_t i) const { return values_[i].kind >= Kind::array; }
  bool inObject(std::uint32_t i) const;
  // The entries or items of a container, in order.
  std::vector<std::uint32_t> childrenOf(std::uint32_t i) const;

  // The whole text read.
  std::string_view rawText() const { return text_; }
  // A value's text as it stands in the body, and an entry's key decoded.
  std::string_view textOf(std::uint32_t i) const;
  std::string keyOf(std::uint32_t i) const;
  // A string value decoded.
  std::string stringOf(std::uint32_t i) const;
  // The value itself (a container read whole: for what is copied, not for what is drawn).
  Json toJson(std::uint32_t i) const;

  // Appends a string's decoded UTF-8 (quotes at `at`, `length` with them) to `out`.
  void decodeString(std::uint32_t at, std::uint32_t length, std::string& out) const;

 private:
  std::shared_ptr<const void> owner_;
  std::string_view text_;
  std::vector<Value> values_;
};

}  // namespace lumiqo::ui::widgets
