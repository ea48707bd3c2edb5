// Small records that several screens share: one download and its button state, one notice, the
// update document, and the outcome of the root-certificate check.
#pragma once

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>

#include "platform/root_trust.h"

namespace lumiqo::ui::shell {

using Json = nlohmann::ordered_json;

// A JSON value of another type than a record allows, or a missing required key.
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The state of a download as its button shows it.
enum class ButtonState { download, cancel, pause, resume, reset, complete, fail, running };
std::string_view buttonStateName(ButtonState state);

// One download. Made with all five fields; read and replaced directly.
struct DownloadRecord {
  QString url;
  QString fileName;
  ButtonState state = ButtonState::download;
  std::optional<QString> id;  // the request the download belongs to (capture rows)
  QString localPath;          // the finished file; empty until the download is complete
  QString error;              // why the download failed; empty otherwise
};

// The "ffmpeg" object of the update document: read and checked, nothing kept.
struct Plugins {
  // Keys "version" and "downloadUrl", each a string or absent.
  static Plugins fromJson(const Json& map);
};

// The update document: one JSON object.
struct UpdateDocument {
  std::optional<QString> version;
  std::optional<QString> updateUrl;
  std::optional<QString> description;

  // "version", "updateUrl", "description" (strings), "force" (boolean), each may be absent;
  // "ffmpeg" (an object, read as Plugins) is required. Throws RecordError for anything else.
  static UpdateDocument fromJson(const Json& map);
};

// One notice of the notice document (a JSON array of such objects).
struct Notice {
  std::optional<QString> text;
  std::optional<QString> url;
  std::optional<bool> show;  // absent counts as shown

  // "text" and "url" strings, "show" a boolean, each may be absent. Throws RecordError.
  static Notice fromJson(const Json& map);
};

// The outcome of the root-certificate check.
struct CAInfo {
  QString notBefore;
  QString notAfter;
  QString issuer;
  QString serialNumber;
  QString subject;
  bool valid = true;       // false once the certificate has expired
  bool installed = false;  // found in the trust store
  // Each place clients look for the root, where there are several (Linux); not in the JSON.
  std::vector<platform::TrustPlace> places;

  // {"notBefore", "notAfter", "issuer", "subject", "serialNumber"} in this order; no flags.
  Json toJson() const;
  // "{notBefore:…,notAfter:…,issuer:…,serialNumber:…,subject:…}" without blanks.
  QString toString() const;
};

}  // namespace lumiqo::ui::shell
