#include "ui/tools/editor_model.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "l10n/texts_editors.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::tools {

using namespace windows;

namespace journal = testing::journal;

QString unreadableFileText(const l10n::Text& kind, const std::optional<std::string>& text, const std::exception& e) {
  namespace t = l10n::texts_editors;
  QString reason = l10n::tr(t::fileUnreadable);
  if (text) {
    reason = l10n::tr(t::jsonInvalid);
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
      // The parser counts bytes from 1; the line is the one that byte stands on.
      const std::size_t at = std::min<std::size_t>(parse->byte == 0 ? 0 : parse->byte - 1, text->size());
      const auto line = 1 + std::count(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(at), '\n');
      reason = l10n::tr(t::jsonInvalidAtLine).arg(line);
    }
  }
  return l10n::tr(kind) + l10n::tr(t::reasonSeparator) + reason;
}

// ---- window calls ----

void sendWindowCall(WindowBus* bus, int target, const std::string& method, Json argument,
                    std::function<void(std::exception_ptr, Json)> done) {
  Json line = Json::object();
  line["kind"] = "sent";
  line["method"] = method;
  line["argument"] = argument;
  journal::record(line);
  WindowBus* via = bus;
  if (!via) {
    if (done) done(std::make_exception_ptr(WindowCallError("no window messages")), Json());
    return;
  }
  via->invokeMethod(target, method, std::move(argument), [done](std::exception_ptr failure, Json answer) {
    if (done) done(failure, std::move(answer));
  });
}

// ---- selection ----

bool TableSelection::contains(int row) const { return std::find(rows_.begin(), rows_.end(), row) != rows_.end(); }

bool TableSelection::add(int row) {
  if (contains(row)) return false;
  rows_.push_back(row);
  return true;
}

bool TableSelection::remove(int row) {
  auto it = std::find(rows_.begin(), rows_.end(), row);
  if (it == rows_.end()) return false;
  rows_.erase(it);
  return true;
}

bool TableSelection::toggle(int row) { return remove(row) || add(row); }

bool TableSelection::clear() {
  if (rows_.empty()) return false;
  rows_.clear();
  return true;
}

// ---- help pages ----

namespace guide_pages {
QString rewriteGuide() {
  return l10n::isZh() ? QStringLiteral("https://docs.lumiqo.example/zh/rewrite.html")
                      : QStringLiteral("https://docs.lumiqo.example/en/rewrite.html");
}
QString scriptGuide() {
  return l10n::isZh() ? QStringLiteral("https://docs.lumiqo.example/zh/script.html")
                      : QStringLiteral("https://docs.lumiqo.example/en/script.html");
}
}  // namespace guide_pages

}  // namespace lumiqo::ui::tools
