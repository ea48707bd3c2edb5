// The regular-expression page's rules: the ready-made patterns, the highlight check 500 ms after
// the first change of a burst, Run, and the result pane with every match replaced.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "l10n/texts.h"
#include "ui/core/highlight_text.h"
#include "ui/core/scheduler.h"

namespace lumiqo::ui::toolbox {

struct RegExpPreset {
  const l10n::Text& button;
  const char* text;
};

// The ready-made patterns in the order of their buttons.
const std::array<RegExpPreset, 6>& regExpPresets();

// What is wrong with a pattern, for the user: "Invalid regular expression: " (in the active
// language) and the wrapper's reason.
QString invalidRegExpText(const std::exception& error);

// One piece of the result pane: text of the test data, or the replacement put in for a match.
struct ResultPiece {
  QString text;
  bool inserted = false;
  bool operator==(const ResultPiece& other) const { return text == other.text && inserted == other.inserted; }
};

class RegExpModel {
 public:
  static constexpr std::chrono::milliseconds kCheckDelay{500};

  explicit RegExpModel(Scheduler& scheduler = Scheduler::qt());
  ~RegExpModel();

  // Called after each check that changed what the page shows and after Run.
  std::function<void()> onRedraw;

  QString pattern;
  QString replacement;
  HighlightTextEditingController testData;

  // A change of the pattern or the test data (text, cursor or selection): schedules a check
  // unless one is pending.
  void onInputChangeMatch();
  bool checkPending() const { return checkPending_; }
  // Whether the pattern of the last check matched the test data.
  bool matched() const { return matched_; }
  // Why the pattern of the last check does not compile; nothing when it does (or is empty).
  const std::optional<QString>& patternError() const { return patternError_; }

  // Appends a ready-made pattern to the pattern.
  void appendPreset(std::size_t index);
  // Takes the test data as the result; nothing with an empty pattern. True when it ran.
  bool run();
  const std::optional<QString>& result() const { return result_; }

  // The result with every match of the current pattern replaced by the replacement text taken
  // literally; the whole result unreplaced while the pattern does not compile or its matching
  // runs past the limits. Empty before the first Run.
  std::vector<ResultPiece> resultPieces() const;
  // What Copy puts on the clipboard: the pieces joined.
  QString copyText() const;

 private:
  void check();

  Scheduler& scheduler_;
  bool checkPending_ = false;
  bool matched_ = true;
  std::optional<QString> patternError_;
  std::optional<QString> result_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumiqo::ui::toolbox
