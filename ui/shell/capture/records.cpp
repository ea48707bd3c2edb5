#include "ui/shell/capture/records.h"

namespace lumiqo::ui::shell {

std::string_view buttonStateName(ButtonState state) {
  switch (state) {
    case ButtonState::download: return "download";
    case ButtonState::cancel: return "cancel";
    case ButtonState::pause: return "pause";
    case ButtonState::resume: return "resume";
    case ButtonState::reset: return "reset";
    case ButtonState::complete: return "complete";
    case ButtonState::fail: return "fail";
    case ButtonState::running: return "running";
  }
  return "download";
}

namespace {

void requireObject(const Json& map, const char* record) {
  if (!map.is_object()) throw RecordError(std::string(record) + ": not a JSON object");
}

std::optional<QString> optionalText(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw RecordError(std::string("\"") + key + "\" is not a string");
  return QString::fromStdString(it->get<std::string>());
}

std::optional<bool> optionalFlag(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw RecordError(std::string("\"") + key + "\" is not a boolean");
  return it->get<bool>();
}

}  // namespace

Plugins Plugins::fromJson(const Json& map) {
  requireObject(map, "ffmpeg");
  optionalText(map, "version");
  optionalText(map, "downloadUrl");
  return {};
}

UpdateDocument UpdateDocument::fromJson(const Json& map) {
  requireObject(map, "update document");
  UpdateDocument bean;
  bean.version = optionalText(map, "version");
  optionalFlag(map, "force");
  bean.updateUrl = optionalText(map, "updateUrl");
  bean.description = optionalText(map, "description");
  auto plugins = map.find("ffmpeg");
  if (plugins == map.end()) throw RecordError("the update document has no \"ffmpeg\" object");
  Plugins::fromJson(*plugins);
  return bean;
}

Notice Notice::fromJson(const Json& map) {
  requireObject(map, "notice");
  Notice bean;
  bean.text = optionalText(map, "text");
  bean.url = optionalText(map, "url");
  bean.show = optionalFlag(map, "show");
  return bean;
}

Json CAInfo::toJson() const {
  Json json = Json::object();
  json["notBefore"] = notBefore.toStdString();
  json["notAfter"] = notAfter.toStdString();
  json["issuer"] = issuer.toStdString();
  json["subject"] = subject.toStdString();
  json["serialNumber"] = serialNumber.toStdString();
  return json;
}

QString CAInfo::toString() const {
  return QStringLiteral("{notBefore:") + notBefore + QStringLiteral(",notAfter:") + notAfter +
         QStringLiteral(",issuer:") + issuer + QStringLiteral(",serialNumber:") + serialNumber +
         QStringLiteral(",subject:") + subject + QStringLiteral("}");
}

}  // namespace lumiqo::ui::shell
