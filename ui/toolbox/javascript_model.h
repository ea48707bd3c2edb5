// The JavaScript page's rules: how a console call becomes an output line, the output lines and
// what Copy takes of them.
#pragma once

#include <vector>

#include <QString>

#include <nlohmann/json.hpp>

namespace lumiqo::ui::toolbox {

namespace javascript {

using Json = nlohmann::ordered_json;

// The plain text form of a console argument: texts as they are, numbers in their shortest form,
// true, false and null as words, objects as {key: value, ...} and arrays as [a, b, ...], nested
// the same way, keys and texts without quotation marks. Byte arrays are arrays of their numbers.
QString plainText(const Json& value);

// One console call [level, arguments...]: the arguments' plain texts joined by single blanks.
QString consoleText(const Json& call);
// Whether the call's line is an error line (level "error").
bool isErrorCall(const Json& call);

}  // namespace javascript

struct OutputLine {
  QString text;
  bool error = false;
  bool operator==(const OutputLine& other) const { return text == other.text && error == other.error; }
};

class JavaScriptModel {
 public:
  // The editor's initial text.
  static QString initialCode() { return QStringLiteral("console.log(\"Hello, World!\")"); }

  QString code = initialCode();
  std::vector<OutputLine> lines;

  // consoleLog: appends the line of one console call and gives it.
  const OutputLine& consoleLog(const javascript::Json& call);
  // A run's failure: one red line with the engine's text.
  const OutputLine& fail(const QString& text);
  // Copy: the lines' texts joined by line feeds.
  QString copyText() const;
};

}  // namespace lumiqo::ui::toolbox
