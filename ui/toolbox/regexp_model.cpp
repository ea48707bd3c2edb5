#include "ui/toolbox/regexp_model.h"

#include <string>

#include "network/util/regexp.h"

namespace lumiqo::ui::toolbox {

RegExpPageState::RegExpPageState(Scheduler& scheduler) : scheduler_(scheduler) {}

RegExpPageState::~RegExpPageState() { *alive_ = false; }

void RegExpPageState::onInputChangeMatch() {
  if (checkPending_ || !testData.enabled()) return;
  checkPending_ = true;
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(kCheckDelay, [this, alive] {
    auto token = alive.lock();
    if (token && *token) check();
  });
}

void RegExpPageState::check() {
  checkPending_ = false;
  if (!pattern.isEmpty()) {
    try {
      matched_ = testData.highlight(pattern);
    } catch (const RegExpError&) {
      return;  // does not compile, or runs past the limits: nothing changes
    }
    if (onRedraw) onRedraw();
  } else if (!matched_) {
    matched_ = true;
    if (onRedraw) onRedraw();
  }
}

void RegExpPageState::appendPreset(std::size_t index) {
  if (index < kRegExpPresets.size()) pattern += QString::fromUtf8(kRegExpPresets[index].text);
}

bool RegExpPageState::run() {
  if (pattern.isEmpty()) return false;
  result_ = testData.text();
  if (onRedraw) onRedraw();
  return true;
}

std::vector<ResultPiece> RegExpPageState::resultPieces() const {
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

QString RegExpPageState::copyText() const {
  QString out;
  for (const ResultPiece& piece : resultPieces()) out += piece.text;
  return out;
}

}  // namespace lumiqo::ui::toolbox
