// Typed reads of the settings files' JSON fields: absent and null read as nothing, a value of the
// wrong type fails with std::invalid_argument naming its key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumiqo::json_fields {

using Json = nlohmann::ordered_json;

[[noreturn]] inline void wrongType(const char* key, const char* expected) {
  throw std::invalid_argument(std::string("\"") + key + "\" must be " + expected);
}

// The value under `key`; nullptr when it is absent or null.
inline const Json* present(const Json& map, const char* key) {
  auto it = map.find(key);
  return (it == map.end() || it->is_null()) ? nullptr : &*it;
}

inline std::optional<bool> flag(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) wrongType(key, "true or false");
  return v->get<bool>();
}

inline std::optional<std::int64_t> integer(const Json& map, const char* key, std::int64_t min, std::int64_t max) {
  const Json* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number_integer()) wrongType(key, "an integer");
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(max)) wrongType(key, "in range");
  auto n = v->get<std::int64_t>();
  if (n < min || n > max) wrongType(key, "in range");
  return n;
}

inline std::optional<std::string> text(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) wrongType(key, "a text");
  return v->get<std::string>();
}

inline std::optional<std::vector<std::string>> texts(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_array()) wrongType(key, "an array of texts");
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string()) wrongType(key, "an array of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

inline Json optionalText(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Keys a newer version wrote survive a save by this one: every key of `stored` that `written`
// lacks (and that is not one of `known`: names this version reads but writes under another
// name) is appended to `written` as it was read, and an object both hold under one key is
// treated the same way, level by level. Arrays and values of other types are this version's.
// Callers write every key they know, null included, so only keys they do not know are kept.
inline void keepUnknownKeys(Json& written, const Json& stored, std::initializer_list<const char*> known = {}) {
  if (!written.is_object() || !stored.is_object()) return;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    auto mine = written.find(it.key());
    if (mine != written.end()) {
      if (mine->is_object() && it->is_object()) keepUnknownKeys(*mine, *it);
      continue;
    }
    bool skip = false;
    for (const char* name : known) skip = skip || it.key() == name;
    if (!skip) written[it.key()] = *it;
  }
}

// The members of `stored` whose keys are not among `known`, in their order (an empty object for
// anything that is not an object).
inline Json unknownKeys(const Json& stored, std::initializer_list<const char*> known) {
  Json out = Json::object();
  if (!stored.is_object()) return out;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    bool skip = false;
    for (const char* name : known) skip = skip || it.key() == name;
    if (!skip) out[it.key()] = *it;
  }
  return out;
}

}  // namespace lumiqo::json_fields
