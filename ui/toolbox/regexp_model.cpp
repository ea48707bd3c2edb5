#include "ui/toolbox/regexp_model.h"

#include <string>

#include "l10n/texts_toolbox.h"
#include "network/util/regexp.h"

namespace lumiqo::ui::toolbox {

const std::array<RegExpPreset, 6>& regExpPresets() {
  namespace t = l10n::toolbox;
  static const std::array<RegExpPreset, 6> presets = {{
      {t::presetDigits, R"(\d+)"},
      {t::presetLetters, "[a-zA-Z]+"},
      {t::presetAlphanumeric, "[a-zA-Z0-9]+"},
      {t::presetEmail, R"(\w+@\w+\.\w+)"},
      {t::presetUrl, R"((https?|ftp)://[^\s/$.?#].[^\s]*)"},
      {t::presetDate, R"(\d{4}-\d{2}-\d{2})"},
  }};
  return presets;
}

QString invalidRegExpText(const std::exception& error) {
  // The wrapper's own words start with the same phrase in English: only the reason is kept.
  std::string reason = error.what();
  static constexpr std::string_view kPrefix = "Invalid regular expression: ";
  if (reason.starts_with(kPrefix)) reason.erase(0, kPrefix.size());
  return l10n::tr(l10n::toolbox::invalidRegExp) + QString::fromStdString(reason);
}

RegExpModel::RegExpModel(Scheduler& scheduler) : scheduler_(scheduler) {}

RegExpModel::~RegExpModel() { *alive_ = false; }

void RegExpModel::onInputChangeMatch() {
  if (checkPending_ || !testData.enabled()) return;
  checkPending_ = true;
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(kCheckDelay, [this, alive] {
    auto token = alive.lock();
    if (token && *token) check();
  });
}

void RegExpModel::check() {
  checkPending_ = false;
  if (!pattern.isEmpty()) {
    try {
      matched_ = testData.highlight(pattern);
      patternError_.reset();
    } catch (const RegExpError& e) {
      // Does not compile, or runs past the limits: the highlighting stays, and the field says why.
      patternError_ = invalidRegExpText(e);
    }
    if (onRedraw) onRedraw();
  } else {
    const bool redraw = !matched_ || patternError_;
    matched_ = true;
    patternError_.reset();
    if (redraw && onRedraw) onRedraw();
  }
}

void RegExpModel::appendPreset(std::size_t index) {
  if (index < regExpPresets().size()) pattern += QString::fromUtf8(regExpPresets()[index].text);
}

bool RegExpModel::run() {
  if (pattern.isEmpty()) return false;
  result_ = testData.text();
  if (onRedraw) onRedraw();
  return true;
}

std::vector<ResultPiece> RegExpModel::resultPieces() const {
  if (!result_) return {};
  const std::string text = result_->toStdString();
  std::vector<ResultPiece> pieces;
  try {
    const RegExp re = RegExp::compile(pattern.toStdString());
    std::size_t at = 0;
    for (const RegExpMatch& m : re.matchAll(text)) {
      if (m.index > at) pieces.push_back({QString::fromStdString(text.substr(at, m.index - at)), false});
      pieces.push_back({replacement, true});
      at = m.index + m.length;
    }
    if (at < text.size()) pieces.push_back({QString::fromStdString(text.substr(at)), false});
  } catch (const RegExpError&) {
    return {{*result_, false}};
  }
  return pieces;
}

QString RegExpModel::copyText() const {
  QString out;
  for (const ResultPiece& piece : resultPieces()) out += piece.text;
  return out;
}

}  // namespace lumiqo::ui::toolbox
