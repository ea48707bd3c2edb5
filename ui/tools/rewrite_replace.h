// The replace editors of the rule dialog: the redirect target of a redirect rule, or the three
// replace actions of a replace rule in tabs of their own, with the header table.
#pragma once

#include <optional>
#include <vector>

#include <QPointer>
#include <QTabWidget>
#include <QWidget>

#include "ui/tools/rewrite_replace_model.h"
#include "ui/widgets/file_dialogs.h"

class QLabel;
class QVBoxLayout;

namespace lumiqo::ui::widgets {
class Dot;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui::tools {

// The header table (`Headers`) over a header action's table state.
class HeadersTable : public QWidget {
  Q_OBJECT

 public:
  HeadersTable(HeadersModel& state, QWidget* parent = nullptr);
  // Shows the state's rows anew.
  void rebuild();
  // The row whose field cannot be written is tinted in the error colour (none: no row is).
  void markRow(std::optional<std::size_t> row);

 Q_SIGNALS:
  // A row's name or value was typed into, or a row was added or removed.
  void edited();

 private:
  static void tint(QWidget* row, bool problem);

  HeadersModel& state_;
  QVBoxLayout* rows_;
  std::vector<QPointer<QWidget>> rowWidgets_;
  std::optional<std::size_t> marked_;
};

class RewriteReplace : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxHeight = 370;

  // A body file is chosen with `dialogs`.
  RewriteReplace(RuleType ruleType, const std::optional<RewriteItemList>& items, widgets::FileDialogs& dialogs,
                 QWidget* parent = nullptr);

  RewriteReplaceModel& state() { return state_; }
  // A new rule type (between the replace and redirect types): the working list and the pages
  // anew, the body text kept.
  void initItems(RuleType ruleType, const std::optional<RewriteItemList>& items);
  // The redirect check and the header fields' check; the failing one shows its message under its
  // field (the header page comes to the front). True when both pass.
  bool validate();
  // Why the header fields failed the last validate(), if they did.
  const std::optional<QString>& headersProblem() const { return headersProblem_; }
  RewriteItemList getItems() { return state_.getItems(); }
  QTabWidget* tabs() const { return tabs_; }

 private:
  void rebuild();
  QWidget* enableRow(RewriteType type, QWidget* parent);
  QWidget* redirectPage();
  QWidget* requestLinePage();
  QWidget* statusPage();
  QWidget* headersPage(int tab);
  QWidget* bodyPage();
  void showHeadersTable();
  void updateDots();

  RewriteReplaceModel state_;
  widgets::FileDialogs& dialogs_;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  QPointer<QTabWidget> tabs_;
  QPointer<QWidget> headersHost_;
  QPointer<HeadersTable> headersTable_;
  QPointer<QLabel> redirectError_;
  QPointer<QLabel> headersError_;
  std::optional<QString> headersProblem_;
  std::vector<QPointer<widgets::Dot>> dots_;
};

}  // namespace lumiqo::ui::tools
