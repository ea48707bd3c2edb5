#include "ui/tools/http_body_model.h"

#include <algorithm>

#include "base/compress.h"
#include "l10n/app_localizations.h"
#include "l10n/texts_request.h"
#include "ui/core/curl.h"
#include "ui/engine/capture_budget.h"

namespace lumiqo::ui::tools {

std::string viewTypeName(ViewType type) {
  switch (type) {
    case ViewType::text: return "text";
    case ViewType::formUrl: return "formUrl";
    case ViewType::json: return "json";
    case ViewType::jsonText: return "jsonText";
    case ViewType::html: return "html";
    case ViewType::image: return "image";
    case ViewType::video: return "video";
    case ViewType::css: return "css";
    case ViewType::js: return "js";
    case ViewType::hex: return "hex";
  }
  return "text";
}

QString viewTypeTitle(ViewType type) {
  switch (type) {
    case ViewType::text: return QStringLiteral("Text");
    case ViewType::formUrl: return QStringLiteral("URL Decode");
    case ViewType::json: return QStringLiteral("JSON");
    case ViewType::jsonText: return QStringLiteral("JSON Text");
    case ViewType::html: return QStringLiteral("HTML");
    case ViewType::image: return QStringLiteral("Image");
    case ViewType::video: return QStringLiteral("Video");
    case ViewType::css: return QStringLiteral("CSS");
    case ViewType::js: return QStringLiteral("JavaScript");
    case ViewType::hex: return QStringLiteral("Hex");
  }
  return {};
}

std::optional<ViewType> viewTypeOf(ContentType type) {
  switch (type) {
    case ContentType::js: return ViewType::js;
    case ContentType::css: return ViewType::css;
    case ContentType::html: return ViewType::html;
    case ContentType::text: return ViewType::text;
    case ContentType::formUrl: return ViewType::formUrl;
    case ContentType::image: return ViewType::image;
    case ContentType::video: return ViewType::video;
    case ContentType::json: return ViewType::json;
    default: return std::nullopt;
  }
}

Tabs Tabs::of(ContentType type, bool looksLikeJson) {
  if (type == ContentType::video) return Tabs{{ViewType::video, ViewType::hex}};
  if (type == ContentType::json) return Tabs{{ViewType::jsonText, ViewType::json, ViewType::text, ViewType::hex}};
  Tabs tabs;
  tabs.views.push_back(viewTypeOf(type).value_or(ViewType::text));
  if (looksLikeJson) {
    tabs.views.push_back(ViewType::jsonText);
    tabs.views.push_back(ViewType::json);
  }
  if (type == ContentType::formUrl) tabs.views.push_back(ViewType::text);
  tabs.views.push_back(ViewType::hex);
  return tabs;
}

QStringList Tabs::tabList() const {
  QStringList titles;
  for (ViewType view : views) titles << viewTypeTitle(view);
  return titles;
}

namespace {

// How much of a body its look is judged by.
constexpr std::size_t kLookPrefix = 64 * 1024;

bool isBrotli(const HttpMessage& message) { return message.headers.contentEncoding() == "br"; }

QString sizeText(std::size_t bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  const bool mega = bytes >= std::size_t{1} << 20;
  const double value = static_cast<double>(bytes) / (mega ? 1048576.0 : 1024.0);
  return QString::number(value, 'f', value < 100 && std::abs(value - std::round(value)) >= 0.05 ? 1 : 0) +
         (mega ? QStringLiteral(" MB") : QStringLiteral(" KB"));
}

}  // namespace

std::size_t cutAt(ByteView bytes, std::size_t limit) {
  if (bytes.size() <= limit) return bytes.size();
  std::size_t end = limit;
  // Back to the first byte of the sequence the cut falls in (at most three continuation bytes).
  for (int back = 0; back < 3 && end > 0 && (bytes[end] & 0xC0) == 0x80; ++back) --end;
  return end;
}

std::optional<std::size_t> cutJournaled(std::string& text) {
  if (text.size() <= kJournaledText) return std::nullopt;
  const std::size_t whole = text.size();
  text.resize(cutAt(asBytes(text), kJournaledText));
  return whole;
}

bool looksBinary(ByteView bytes) {
  std::size_t controls = 0;
  for (const std::uint8_t byte : bytes) {
    if (byte == 0) return true;
    const bool space = byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == 0x1B;
    if ((byte < 0x20 && !space) || byte == 0x7F) ++controls;
  }
  return controls * 100 > bytes.size();
}

BodyLook lookOf(const HttpMessage& message) {
  BodyLook look;
  if (!message.body || message.body->empty()) return look;
  // The body text reads the raw bytes unless a Brotli body decodes to UTF-8 (getBodyString);
  // its first and last characters are then those of the bytes read, as '{', '}', '[' and ']'
  // are single bytes in UTF-8 and in the one-character-per-byte reading alike.
  ByteView bytes = *message.body;
  Bytes decoded;
  if (isBrotli(message)) {
    try {
      decoded = compress::brotliDecode(*message.body);
      if (isValidUtf8(decoded)) bytes = decoded;
    } catch (const std::exception&) {
      // Read as it is.
    }
  }
  if (!bytes.empty()) {
    const char first = static_cast<char>(bytes.front());
    const char last = static_cast<char>(bytes.back());
    look.jsonEnds = (first == '{' && last == '}') || (first == '[' && last == ']');
  }
  look.binary = looksBinary(bytes.first(std::min(bytes.size(), kLookPrefix)));
  return look;
}

bool HttpBodyModel::isJsonText(const std::string& text) {
  if (text.empty()) return false;
  return (text.front() == '{' && text.back() == '}') || (text.front() == '[' && text.back() == ']');
}

Tabs HttpBodyModel::tabsOf(const HttpMessage& message) {
  return Tabs::of(message.contentType(), lookOf(message).jsonEnds);
}

bool HttpBodyModel::showsNothing(const HttpMessage* message) {
  if (!message) return true;
  if (CaptureBudget::released(*message)) return false;
  return (!message->body || message->body->empty()) && message->frames.empty();
}

int HttpBodyModel::clampedIndex(int selectedIndex, int tabCount) {
  if (selectedIndex > 0 && selectedIndex >= tabCount) return std::max(0, tabCount - 1);
  return std::max(0, selectedIndex);
}

int HttpBodyModel::openingIndex(const Tabs& tabs, const BodyLook& look) {
  if (!look.binary || tabs.views.empty()) return 0;
  const ViewType first = tabs.views.front();
  if (first == ViewType::image || first == ViewType::video) return 0;
  auto hex = std::find(tabs.views.begin(), tabs.views.end(), ViewType::hex);
  return hex == tabs.views.end() ? 0 : static_cast<int>(hex - tabs.views.begin());
}

std::size_t bodyLimitOf(const std::optional<long long>& mebibytes) {
  // Far below what a std::size_t holds in bytes.
  constexpr long long kLargest = 1LL << 30;
  if (!mebibytes || *mebibytes < 1) return kDefaultBodyLimit;
  return static_cast<std::size_t>(std::min(*mebibytes, kLargest)) << 20;
}

// ---- snapshots ----

BodySnapshot BodySnapshot::of(const HttpMessage& message, std::size_t limit) {
  BodySnapshot snapshot;
  snapshot.limit_ = limit;
  auto held = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  held->headers = message.headers;
  if (message.body) {
    const Bytes& body = *message.body;
    snapshot.fullSize_ = body.size();
    // A Brotli body is kept whole: only its decoded text can be cut.
    const std::size_t kept = isBrotli(message) ? body.size() : cutAt(body, limit);
    snapshot.cut_ = kept < body.size() || (isBrotli(message) && body.size() > limit);
    held->body = Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(kept));
  }
  snapshot.held_ = std::move(held);
  return snapshot;
}

std::shared_ptr<const Bytes> BodySnapshot::bytes() const {
  if (!held_ || !held_->body) return std::make_shared<const Bytes>();
  return std::shared_ptr<const Bytes>(held_, &*held_->body);
}

std::string BodySnapshot::text() const {
  if (!held_) return {};
  std::string text = held_->getBodyString("utf-8");
  if (text.size() > limit_) text.resize(cutAt(asBytes(text), limit_));
  return text;
}

std::shared_ptr<const Bytes> BodySnapshot::plainBytes() const {
  if (!held_ || !held_->body || isBrotli(*held_)) return nullptr;
  return bytes();
}

PreparedView prepareView(const BodySnapshot& body, ViewType view) {
  PreparedView out;
  auto lines = [](const std::string& text) {
    return std::make_shared<const widgets::PlainText>(widgets::PlainText::of(QString::fromStdString(text)));
  };
  switch (view) {
    case ViewType::hex:
    case ViewType::image: out.bytes = body.bytes(); break;
    case ViewType::video: break;
    case ViewType::json:
    case ViewType::jsonText: {
      // Read where it is held when the bytes are the text: JSON outside strings is ASCII and the
      // index checks the UTF-8 of strings, so bytes it reads are valid UTF-8. Bytes that are not
      // are read as the text view shows them (as Latin-1).
      auto read = [&out](std::string_view text, std::shared_ptr<const void> owner) {
        try {
          out.json = widgets::JsonIndex::read(text, std::move(owner));
          out.jsonFailedAt.reset();
        } catch (const widgets::JsonIndex::Failure& e) {
          out.jsonFailedAt = e.byte;
        }
      };
      const auto plain = body.plainBytes();
      if (plain) read(asChars(*plain), plain);
      if (!out.json && !(plain && isValidUtf8(*plain))) {
        auto text = std::make_shared<const std::string>(body.text());
        read(*text, text);
        if (!out.json) out.text = lines(*text);
      } else if (!out.json) {
        out.text = lines(std::string(asChars(*plain)));
      }
      break;
    }
    case ViewType::formUrl: {
      std::string text = body.text();
      if (auto decoded = curl::decodeUriComponent(text)) text = std::move(*decoded);
      out.text = lines(text);
      break;
    }
    default: out.text = lines(body.text()); break;
  }
  return out;
}

QString jsonFallbackNote(std::size_t byte) { return l10n::tr(l10n::texts_request::jsonNotValidFrom).arg(byte); }

QString cutNote(std::size_t shown, std::size_t whole) {
  return l10n::tr(l10n::texts_request::bodyCut).arg(sizeText(shown), sizeText(whole));
}

std::string hexText(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(' ');
    const unsigned value = static_cast<unsigned char>(bytes[i]);
    if (value >= 16) out.push_back(digits[value >> 4]);
    out.push_back(digits[value & 15]);
  }
  return out;
}

std::optional<std::string> indentedJson(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> bodyViewText(const HttpMessage* message, ViewType view) {
  if (!message) return std::nullopt;
  if (message->isWebSocket()) {
    std::string text;
    for (std::size_t i = 0; i < message->frames.size(); ++i) {
      if (i > 0) text.push_back('\n');
      text += message->frames[i].payloadDataAsString();
    }
    return text;
  }
  if (!message->body || message->body->empty()) return std::nullopt;
  return bodyViewText(BodySnapshot::of(*message, SIZE_MAX), view);
}

std::string bodyViewText(const BodySnapshot& snapshot, ViewType view) {
  if (view == ViewType::hex) return hexText(*snapshot.bytes());
  std::string body = snapshot.text();
  if (view == ViewType::formUrl) {
    if (auto decoded = curl::decodeUriComponent(body)) return std::move(*decoded);
  } else if (view == ViewType::json || view == ViewType::jsonText) {
    if (auto formatted = indentedJson(body)) return std::move(*formatted);
  }
  return body;
}

}  // namespace lumiqo::ui::tools
