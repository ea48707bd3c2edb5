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
#include "ui/widgets/json_index_model.h"
#include "ui/widgets/text_rows_model.h"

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

// What the tabs of a body depend on, read from the message without decoding all of it (only a
// Brotli-encoded body is decoded first).
struct BodyLook {
  // The body text looks like JSON (HttpBodyModel::isJsonText).
  bool jsonEnds = false;
  // The body is no text: it has a NUL byte or more than one control character in a hundred
  // (other than tab, line feed, carriage return, form feed and escape), judged by its first
  // 64 KiB. Text in a single-byte charset is text.
  bool binary = false;
};
BodyLook lookOf(const HttpMessage& message);
// The test of `binary` above on the bytes given.
bool looksBinary(ByteView bytes);

struct HttpBodyModel {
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
  // The tab a body opens on until the user picks one: Hex for a binary body whose first view
  // would show it as text (not for images and videos), else the first.
  static int openingIndex(const Tabs& tabs, const BodyLook& look);
};

// The body viewer shows at most this much of a body unless the settings say otherwise (the
// request editor receives as much).
inline constexpr std::size_t kDefaultBodyLimit = std::size_t{64} << 20;
// The limit in bytes of the setting "bodyLimit" (MiB): the default without it or for a value
// below 1.
std::size_t bodyLimitOf(const std::optional<long long>& mebibytes);

// The longest start of `bytes` of at most `limit` bytes that does not end inside a UTF-8
// sequence.
std::size_t cutAt(ByteView bytes, std::size_t limit);

// The most of a text a journal line holds (the view's text, a response's body), so that a line
// stays quick to write.
inline constexpr std::size_t kJournaledText = std::size_t{4} << 20;
// Cuts `text` to kJournaledText on a character boundary; gives its whole size when it cut.
std::optional<std::size_t> cutJournaled(std::string& text);

// A copy of a message's body as the views use it, taken on the UI thread (the capture budget may
// let the message's own body go at any time) and only read afterwards, by workers too: the
// headers that tell how to decode it and at most `limit` bytes of the body (cut before a UTF-8
// character that does not fit), or, for a Brotli-encoded body, the whole encoded body whose
// text is cut after decoding.
class BodySnapshot {
 public:
  static BodySnapshot of(const HttpMessage& message, std::size_t limit = kDefaultBodyLimit);

  // The body's size, and whether the views get less of it than that.
  std::size_t fullSize() const { return fullSize_; }
  bool cut() const { return cut_; }
  std::size_t limit() const { return limit_; }
  // The bytes held (for the hex view and images).
  std::shared_ptr<const Bytes> bytes() const;
  // The body text (HttpMessage::getBodyString with "utf-8") of what is held, cut to the limit.
  std::string text() const;
  // The bytes held when they are not compressed: that text already when they are valid UTF-8, so
  // that a view can read them without a copy; nullptr for a compressed body.
  std::shared_ptr<const Bytes> plainBytes() const;

 private:
  std::shared_ptr<const HttpResponse> held_;
  std::size_t fullSize_ = 0;
  std::size_t limit_ = kDefaultBodyLimit;
  bool cut_ = false;
};

// The content of one view, made from a snapshot (on a worker for a big body).
struct PreparedView {
  // The text views' lines: the body text, its URL-decoded form, or the JSON views' fallback.
  std::shared_ptr<const widgets::PlainText> text;
  // The JSON views' value, or where the body text stops being JSON (a byte offset from 0).
  std::shared_ptr<const widgets::JsonIndex> json;
  std::optional<std::size_t> jsonFailedAt;
  // The hex and image views' bytes.
  std::shared_ptr<const Bytes> bytes;
};
// Makes the content `view` shows (nothing to make for the video view).
PreparedView prepareView(const BodySnapshot& body, ViewType view);
// The texts of the notes above a view: "Not valid JSON from byte 12 on; shown as text." and
// "Showing the first 64 MB of 80.5 MB.", in the active language.
QString jsonFallbackNote(std::size_t byte);
QString cutNote(std::size_t shown, std::size_t whole);

// The body bytes as upper-case hex without leading zeros, separated by single blanks.
std::string hexText(const Bytes& bytes);
// The body text parsed as JSON and written with two blanks per level; nothing when it is no JSON.
std::optional<std::string> indentedJson(const std::string& text);
// The text of the current view (Copy and Encode): the frames' texts one per line for a
// WebSocket message whatever the view; nothing without a body; the hex text; the URL-decoded text;
// the two-blank JSON; else (and when decoding fails) the body text.
std::optional<std::string> bodyViewText(const HttpMessage* message, ViewType view);
// The same for a snapshot of a message's body (what workers compute Copy's text from).
std::string bodyViewText(const BodySnapshot& body, ViewType view);

}  // namespace lumiqo::ui::tools
