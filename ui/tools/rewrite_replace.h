// The replace editors of the rule dialog: the redirect target of a redirect rule, or the three
// replace actions of a replace rule in tabs of their own, with the header table.
#pragma once

#include <optional>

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
  HeadersTable(HeadersState& state, QWidget* parent = nullptr);
  // Shows the state's rows anew.
  void rebuild();

 private:
  HeadersState& state_;
  QVBoxLayout* rows_;
};

class DesktopRewriteReplace : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxHeight = 370;

  // A body file is chosen with `dialogs`.
  DesktopRewriteReplace(RuleType ruleType, const std::optional<RewriteItemList>& items, widgets::FileDialogs& dialogs,
                        QWidget* parent = nullptr);

  RewriteReplaceState& state() { return state_; }
  // A new rule type (between the replace and redirect types): the working list and the pages
  // anew, the body text kept.
  void initItems(RuleType ruleType, const std::optional<RewriteItemList>& items);
  // The redirect check; shows its message under the field. True when it passes.
  bool validate();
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

  RewriteReplaceState state_;
  widgets::FileDialogs& dialogs_;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  QPointer<QTabWidget> tabs_;
  QPointer<QWidget> headersHost_;
  QPointer<HeadersTable> headersTable_;
  QPointer<QLabel> redirectError_;
  std::vector<QPointer<widgets::Dot>> dots_;
};

}  // namespace lumiqo::ui::tools
