#include "ui/toolbox/javascript_model.h"

#include <QStringList>

#include "platform/js/js_engine.h"

namespace lumiqo::ui::toolbox {

namespace javascript {

QString plainText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return QString::fromStdString(value.get<std::string>());
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::boolean: return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::binary: return plainText(jsPlainJson(value));
    case Json::value_t::array: {
      QStringList items;
      for (const Json& item : value) items << plainText(item);
      return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Json::value_t::object: {
      QStringList items;
      for (const auto& [key, item] : value.items())
        items << QString::fromStdString(key) + QStringLiteral(": ") + plainText(item);
      return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default: return QString::fromStdString(value.dump());  // numbers: the shortest form that reads back
  }
}

QString consoleText(const Json& call) {
  if (!call.is_array()) return plainText(call);
  QStringList parts;
  for (std::size_t i = 1; i < call.size(); ++i) parts << plainText(call[i]);
  return parts.join(QLatin1Char(' '));
}

bool isErrorCall(const Json& call) { return call.is_array() && !call.empty() && call[0] == "error"; }

}  // namespace javascript

const OutputLine& JavaScriptModel::consoleLog(const javascript::Json& call) {
  lines.push_back({javascript::consoleText(call), javascript::isErrorCall(call)});
  return lines.back();
}

const OutputLine& JavaScriptModel::fail(const QString& text) {
  lines.push_back({text, true});
  return lines.back();
}

QString JavaScriptModel::copyText() const {
  QStringList texts;
  for (const OutputLine& line : lines) texts << line.text;
  return texts.join(QLatin1Char('\n'));
}

}  // namespace lumiqo::ui::toolbox
