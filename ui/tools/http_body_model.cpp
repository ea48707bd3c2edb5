#include "ui/tools/http_body_model.h"

#include "ui/engine/capture_budget.h"

#include "ui/core/curl.h"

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

bool HttpBodyState::isJsonText(const std::string& text) {
  if (text.empty()) return false;
  return (text.front() == '{' && text.back() == '}') || (text.front() == '[' && text.back() == ']');
}

Tabs HttpBodyState::tabsOf(const HttpMessage& message) {
  return Tabs::of(message.contentType(), isJsonText(message.getBodyString("utf-8")));
}

bool HttpBodyState::showsNothing(const HttpMessage* message) {
  if (!message) return true;
  if (CaptureBudget::released(*message)) return false;
  return (!message->body || message->body->empty()) && message->frames.empty();
}

int HttpBodyState::clampedIndex(int selectedIndex, int tabCount) {
  if (selectedIndex > 0 && selectedIndex >= tabCount) return std::max(0, tabCount - 1);
  return std::max(0, selectedIndex);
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
  if (view == ViewType::hex) return hexText(*message->body);
  const std::string body = message->getBodyString("utf-8");
  if (view == ViewType::formUrl) {
    if (auto decoded = curl::decodeUriComponent(body)) return decoded;
  } else if (view == ViewType::json || view == ViewType::jsonText) {
    if (auto formatted = indentedJson(body)) return formatted;
  }
  return body;
}

}  // namespace lumiqo::ui::tools
