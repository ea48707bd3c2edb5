// The rules of the body viewer: which views a body offers, in which order, and the text each view
// gives (what Copy and Encode take).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "network/http/http_message.h"

namespace lumiqo::ui::tools {

// The views, in this order.
enum class ViewType { text, formUrl, json, jsonText, html, image, video, css, js, hex };

// The view's name ("text", "formUrl", ...) and its tab title ("Text", "URL Decode", ...; one
// language only).
std::string viewTypeName(ViewType type);
QString viewTypeTitle(ViewType type);
// The view named like the content type (js, css, html, text, formUrl, image, video, json), or
// nothing (font, formData, audio, http).
std::optional<ViewType> viewTypeOf(ContentType type);

// The views offered for one body, in tab order.
struct Tabs {
  std::vector<ViewType> views;

  // video: Video, Hex. json: JSON Text, JSON, Text, Hex. Else the content type's view (Text when
  // it has none), then JSON Text and JSON when the body looks like JSON, then Text for formUrl,
  // last Hex.
  static Tabs of(ContentType type, bool looksLikeJson);
  QStringList tabList() const;
  int size() const { return static_cast<int>(views.size()); }
};

struct HttpBodyState {
  // True when the body text starts with "{" and ends with "}", or starts with "[" and ends with
  // "]" (not trimmed; an empty text gives false).
  static bool isJsonText(const std::string& bodyText);
  // The tabs of a message.
  static Tabs tabsOf(const HttpMessage& message);
  // Nothing to show: no message, or no body (or an empty one) and no recorded frames; a body
  // let go by the capture budget is shown as such.
  static bool showsNothing(const HttpMessage* message);
  // The selected tab after the tabs changed: an index above 0 that is out of range becomes the
  // last tab's.
  static int clampedIndex(int selectedIndex, int tabCount);
};

// The body bytes as upper-case hex without leading zeros, separated by single blanks.
std::string hexText(const Bytes& bytes);
// The body text parsed as JSON and written with two blanks per level; nothing when it is no JSON.
std::optional<std::string> indentedJson(const std::string& text);
// The text of the current view (Copy and Encode): the frames' texts one per line for a
// WebSocket message whatever the view; nothing without a body; the hex text; the URL-decoded text;
// the two-blank JSON; else (and when decoding fails) the body text.
std::optional<std::string> bodyViewText(const HttpMessage* message, ViewType view);

}  // namespace lumiqo::ui::tools
