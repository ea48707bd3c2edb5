// What every toolbox page shares: the screen with its window id, the Ctrl/Meta + W key handler
// of the pages that close their window, the scripted actions ({"do": "input" | "press" | "file"})
// over the fields and buttons the page registers while it builds, and the journal lines of its
// results. Small building blocks of the pages' look live here too.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <QHBoxLayout>
#include <QLayout>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "l10n/app_localizations.h"
#include "ui/widgets/key_handlers.h"
#include "ui/theme/fluent_app.h"
#include "ui/app/tool_context.h"

namespace lumiqo::ui::toolbox {

using Json = nlohmann::ordered_json;

class ToolboxPage : public theme::Screen {
 public:
  // `closesOnCtrlW`: the page closes its window on Ctrl or Meta + W when it has a window id.
  // `tools` are the window's objects; they outlive the page.
  ToolboxPage(std::optional<int> windowId, bool closesOnCtrlW, const windows::ToolContext& tools);
  ~ToolboxPage() override;

  std::optional<int> windowId() const { return windowId_; }
  const windows::ToolContext& tools() const { return tools_; }

  // Builds the page anew (the page's own buildPage) and registers its fields and buttons.
  QWidget* build(QWidget* parent) final;

  // One scripted action; false when it names nothing the page has:
  //   {"do":"input","text","field"}: replaces the text of the field-th editable field (0 first),
  //   {"do":"press","button","index"}: presses the index-th button of that English label,
  //   {"do":"file","path"}: the next file dialog answers with the path ("" or null: cancelled).
  // Built in a window, the page registers them as the window's test actions.
  bool runAction(const Json& action);

  // Writes {"kind":"output","text"} to the test journal.
  static void journalOutput(const QString& text);

  // The widget built last (nullptr before the first build or once it is gone).
  QWidget* content() const { return content_.data(); }

 protected:
  virtual QWidget* buildPage(QWidget* parent) = 0;

  // Called by buildPage for the fields the "input" action reaches, in field order...
  void addInputField(QWidget* field);
  // ... and for the buttons, with their English label.
  void addButton(QAbstractButton* button, const QString& englishLabel);

  // One of the page's action buttons (styledButton): named `name`, pressing it runs `press`, and
  // added with its English label.
  struct ActionButton {
    QString text, iconName;
    bool filled = false;
    QString name, englishLabel;
    std::function<void()> press;
  };
  QPushButton* actionButton(const ActionButton& button);
  // A row of action buttons at its right end, `spacing` apart.
  QHBoxLayout* actionRow(const std::vector<ActionButton>& buttons, int spacing);

 private:
  // Registers runAction's kinds as the test actions of `page` (toolbox_page_actions.cpp).
  void registerActions(QWidget* page);

  std::optional<int> windowId_;
  windows::ToolContext tools_;
  std::shared_ptr<widgets::KeyHandlerRegistration> closeKey_;
  QPointer<QWidget> content_;
  std::vector<QPointer<QWidget>> inputs_;
  std::vector<std::pair<QString, QPointer<QAbstractButton>>> buttons_;
};

// A title bar: the title centred, font size 16.
QWidget* titleBar(const QString& title, QWidget* parent = nullptr, int height = 44);

// A field under a floating label with outlined borders in the primary colour (0.8 wide by default,
// 1.3 when enabled, 2 when focused); the hint in grey at size 15. `field` becomes a child.
QWidget* decorated(QWidget* field, const QString& label, const QString& hint = {});
void applyOutline(QWidget* field);

// The tool pages' button style: padding 15 × 8, corner radius 8; `filled` on the primary colour.
QPushButton* styledButton(const QString& text, const QString& iconName, bool filled, QWidget* parent = nullptr);

// A flat icon button (copy, clear) of the given size in the given colour (the text colour when
// invalid).
QAbstractButton* iconButton(const QString& iconName, int size, QColor color = {}, QWidget* parent = nullptr);

// A plain-text label.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// Keeps a multi-line field between `minLines` and `maxLines` lines tall, growing with its text.
void fitLines(QPlainTextEdit* field, int minLines, int maxLines);

// A vertically scrolling area around `content` (which becomes its widget).
QWidget* scrolling(QWidget* content, QWidget* parent = nullptr);

// Tapping anywhere in `area` outside an input field takes the keyboard focus away from it.
void dropFocusOnOutsideTap(QWidget* area);

// Lays its items out left to right, wrapping onto the next line when the width runs out.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 10);
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;

 private:
  int arrange(const QRect& rect, bool apply) const;
  std::vector<QLayoutItem*> items_;
};

// The icons the pages use, drawn here: "copy", "clear", "play", "folder", "qr", "download".
QIcon icon(const QString& name, const QColor& color, int size = 18);

}  // namespace lumiqo::ui::toolbox
