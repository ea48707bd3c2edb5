#include "ui/widgets/tool_controls.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocumentFragment>

#include "l10n/texts_tools.h"
#include "ui/widgets/large_text_view.h"
#include "ui/widgets/toast.h"
#include "ui/theme/fluent_app.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::widgets {

using namespace theme;

namespace utils {

namespace {

// The platform's label of a standard text-menu entry (by its action name), else `fallback`.
struct StandardEntry {
  QString text;
  QKeySequence shortcut;
};

template <typename View>
StandardEntry standardEntry(View* view, const char* name, const QString& fallback) {
  StandardEntry entry{fallback, {}};
  QMenu* standard = view->createStandardContextMenu();
  for (QAction* action : standard->actions()) {
    if (action->objectName() == QLatin1String(name)) {
      entry.text = action->text();
      entry.shortcut = action->shortcut();
    }
  }
  delete standard;
  return entry;
}

template <typename View>
void collapse(View* view) {
  QTextCursor cursor = view->textCursor();
  cursor.setPosition(0);
  view->setTextCursor(cursor);
}

// What the selection menu does with its view.
struct TextMenuHooks {
  std::function<bool()> hasSelection;
  std::function<QString()> selection;
  std::function<QString()> whole;
  std::function<void()> collapse;
  std::function<void()> selectAll;
};

QMenu* textMenuOf(QWidget* view, Clipboard* clipboard, const StandardEntry& copyEntry, const StandardEntry& allEntry,
                  TextMenuHooks hooks) {
  auto* menu = new QMenu(view);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QWidget> target(view);
  QPointer<QMenu> self(menu);
  auto shared = std::make_shared<TextMenuHooks>(std::move(hooks));

  QAction* copy = menu->addAction(copyEntry.text);
  copy->setShortcut(copyEntry.shortcut);
  copy->setEnabled(shared->hasSelection());
  QObject::connect(copy, &QAction::triggered, menu, [target, self, clipboard, shared] {
    if (!target) return;
    clipboard->setText(shared->selection());
    Toast::show(target, l10n::tr(l10n::texts_tools::copied));
    shared->collapse();
    if (self) self->hide();
  });

  QAction* value = menu->addAction(l10n::tr(l10n::texts_tools::copyValue));
  QObject::connect(value, &QAction::triggered, menu, [target, self, clipboard, shared] {
    if (!target) return;
    shared->collapse();
    const QString text = shared->whole();
    clipboard->setText(text);
    // The toast only when the clipboard took the text and the view is still there.
    if (target && clipboard->text() == text) Toast::show(target, l10n::tr(l10n::texts_tools::copied));
    if (self) self->hide();
  });

  QAction* all = menu->addAction(allEntry.text);
  all->setShortcut(allEntry.shortcut);
  QObject::connect(all, &QAction::triggered, menu, [target, shared] {
    if (target) shared->selectAll();
  });
  return menu;
}

template <typename View>
QMenu* textMenu(View* view, Clipboard* clipboard) {
  QPointer<View> target(view);
  TextMenuHooks hooks;
  hooks.hasSelection = [target] { return target && target->textCursor().hasSelection(); };
  hooks.selection = [target] { return target ? target->textCursor().selection().toPlainText() : QString(); };
  hooks.whole = [target] { return target ? target->toPlainText() : QString(); };
  hooks.collapse = [target] {
    if (target) collapse(target.data());
  };
  hooks.selectAll = [target] {
    if (target) target->selectAll();
  };
  return textMenuOf(view, clipboard, standardEntry(view, "edit-copy", QStringLiteral("&Copy")),
                    standardEntry(view, "select-all", QStringLiteral("Select All")), std::move(hooks));
}

template <typename View>
void useMenu(View* view, Clipboard* clipboard) {
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(view, &QWidget::customContextMenuRequested, view, [view, clipboard](const QPoint& at) {
    textMenu(view, clipboard)->popup(view->viewport()->mapToGlobal(at));
  });
}

}  // namespace

QMenu* contextMenu(QPlainTextEdit* view, Clipboard& clipboard) { return textMenu(view, &clipboard); }
QMenu* contextMenu(LargeTextView* view, Clipboard& clipboard) {
  // The platform's labels, as a plain text edit has them.
  QPlainTextEdit probe;
  QPointer<LargeTextView> target(view);
  TextMenuHooks hooks;
  hooks.hasSelection = [target] { return target && target->hasSelection(); };
  hooks.selection = [target] { return target ? target->selectedText() : QString(); };
  hooks.whole = [target] { return target ? target->wholeText() : QString(); };
  hooks.collapse = [target] {
    if (target) target->clearSelection();
  };
  hooks.selectAll = [target] {
    if (target) target->selectAll();
  };
  return textMenuOf(view, &clipboard, standardEntry(&probe, "edit-copy", QStringLiteral("&Copy")),
                    standardEntry(&probe, "select-all", QStringLiteral("Select All")), std::move(hooks));
}
QMenu* contextMenu(QTextEdit* view, Clipboard& clipboard) { return textMenu(view, &clipboard); }
void useContextMenu(QPlainTextEdit* view, Clipboard& clipboard) { useMenu(view, &clipboard); }
void useContextMenu(QTextEdit* view, Clipboard& clipboard) { useMenu(view, &clipboard); }
void unSelect(QPlainTextEdit* view) { collapse(view); }
void unSelect(QTextEdit* view) { collapse(view); }

QPoint contextMenuOrigin(QPoint position, QSize menu, QSize window, QRect row) {
  int x = position.x();
  int y = position.y();
  if (row.isValid()) {
    y = row.bottom() + 1;
    if (y + menu.height() > window.height() && row.top() - menu.height() >= 0) y = row.top() - menu.height();
  }
  x = std::max(0, std::min(x, window.width() - menu.width()));
  y = std::max(0, std::min(y, window.height() - menu.height()));
  return {x, y};
}

QMenu* showContextMenu(QWidget* context, QPoint position, std::vector<MenuEntry> entries,
                       std::function<void(std::optional<QVariant> value)> chosen, QRect row) {
  QWidget* window = context->window();
  auto* menu = new QMenu(window);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto picked = std::make_shared<std::optional<QVariant>>();
  for (const MenuEntry& entry : entries) {
    if (entry.divider) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(entry.label);
    action->setEnabled(entry.enabled);
    QVariant value = entry.value;
    QObject::connect(action, &QAction::triggered, menu, [picked, value] { *picked = value; });
  }
  QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, picked, chosen] {
    // Triggered comes after aboutToHide: the answer waits for the loop.
    QMetaObject::invokeMethod(
        menu,
        [picked, chosen] {
          if (chosen) chosen(*picked);
        },
        Qt::QueuedConnection);
  });
  menu->ensurePolished();
  const QPoint inWindow = context->mapTo(window, position);
  const QRect rowInWindow = row.isValid() ? QRect(context->mapTo(window, row.topLeft()), row.size()) : QRect();
  const QPoint origin = contextMenuOrigin(inWindow, menu->sizeHint(), window->size(), rowInWindow);
  menu->popup(window->mapToGlobal(origin));
  return menu;
}

}  // namespace utils

// ---- keep-alive wrapper ----

KeepAliveWrapper::KeepAliveWrapper(QWidget* child, bool keepAlive, QWidget* parent)
    : QWidget(parent), child_(child), keepAlive_(keepAlive) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

// ---- input decoration ----

namespace text_field {

namespace {
constexpr int kLabelPx = 12;
constexpr int kHintPx = 15;
constexpr double kRadius = 4;
}  // namespace

DecoratedField::DecoratedField(QWidget* field, const QString& hintText, const QString& label, QWidget* suffixIcon,
                               QWidget* parent)
    : QWidget(parent), field_(field), label_(label) {
  setObjectName(QStringLiteral("decoratedField"));
  auto* layout = new QHBoxLayout(this);
  const int top = label.isEmpty() ? 8 : 8 + kLabelPx / 2 + 2;
  layout->setContentsMargins(12, top, 8, 8);
  layout->setSpacing(6);
  QFont hintFont = field->font();
  hintFont.setPixelSize(kHintPx);
  field->setFont(hintFont);
  QPalette palette = field->palette();
  palette.setColor(QPalette::PlaceholderText, QColor(0x9E, 0x9E, 0x9E));
  field->setPalette(palette);
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    line->setFrame(false);
    line->setPlaceholderText(hintText);
    line->setAttribute(Qt::WA_MacShowFocusRect, false);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
    plain->setFrameShape(QFrame::NoFrame);
    plain->setPlaceholderText(hintText);
  } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
    rich->setFrameShape(QFrame::NoFrame);
    rich->setPlaceholderText(hintText);
  }
  field->setAutoFillBackground(false);
  field->setStyleSheet(QStringLiteral("background:transparent;"));
  field->installEventFilter(this);
  layout->addWidget(field, 1);
  if (suffixIcon) layout->addWidget(suffixIcon, 0, Qt::AlignVCenter);
}

double DecoratedField::borderWidth() const {
  if (!field_->isEnabled()) return 0.8;
  return field_->hasFocus() ? 2.0 : 1.3;
}

bool DecoratedField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    switch (event->type()) {
      case QEvent::FocusIn:
      case QEvent::FocusOut:
      case QEvent::EnabledChange: update(); break;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void DecoratedField::paintEvent(QPaintEvent*) {
  const ThemeData& theme = currentTheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont labelFont = font();
  labelFont.setPixelSize(kLabelPx);
  const QFontMetrics metrics(labelFont);
  const double width = borderWidth();
  const double top = label_.isEmpty() ? width / 2 : metrics.height() / 2.0;
  QRectF box(width / 2, top, this->width() - width, this->height() - top - width / 2);
  QColor color = theme.colorScheme.primary;
  if (!field_->isEnabled()) color.setAlphaF(0.5f);
  painter.setPen(QPen(color, width));
  if (label_.isEmpty()) {
    painter.drawRoundedRect(box, kRadius, kRadius);
    return;
  }
  // The outline leaves a gap on its top edge for the label.
  const double gapLeft = 8, gapRight = gapLeft + metrics.horizontalAdvance(label_) + 8;
  QPainterPath path;
  path.moveTo(box.left() + gapLeft, box.top());
  path.lineTo(box.left() + kRadius, box.top());
  path.arcTo(QRectF(box.left(), box.top(), 2 * kRadius, 2 * kRadius), 90, 90);
  path.lineTo(box.left(), box.bottom() - kRadius);
  path.arcTo(QRectF(box.left(), box.bottom() - 2 * kRadius, 2 * kRadius, 2 * kRadius), 180, 90);
  path.lineTo(box.right() - kRadius, box.bottom());
  path.arcTo(QRectF(box.right() - 2 * kRadius, box.bottom() - 2 * kRadius, 2 * kRadius, 2 * kRadius), 270, 90);
  path.lineTo(box.right(), box.top() + kRadius);
  path.arcTo(QRectF(box.right() - 2 * kRadius, box.top(), 2 * kRadius, 2 * kRadius), 0, 90);
  path.lineTo(std::min(box.left() + gapRight, box.right() - kRadius), box.top());
  painter.drawPath(path);
  painter.setFont(labelFont);
  painter.setPen(field_->hasFocus() ? theme.colorScheme.primary : theme.colorScheme.onSurfaceVariant);
  painter.drawText(QPointF(box.left() + gapLeft + 4, metrics.ascent()), label_);
}

DecoratedField* decoration(QWidget* field, const QString& hintText, const QString& label, QWidget* suffixIcon) {
  return new DecoratedField(field, hintText, label, suffixIcon);
}

}  // namespace text_field

// ---- buttons ----

namespace Buttons {

QString buttonStyle(const QWidget* button) {
  const QString role = button ? button->property("role").toString() : QString();
  if (!role.isEmpty()) return QStringLiteral("QPushButton{padding:8px 15px;border-radius:8px;}");
  const ColorScheme& s = currentTheme().colorScheme;
  return QStringLiteral(
             "QPushButton{padding:8px 15px;border-radius:8px;border:1px solid %1;background:transparent;color:%2;}"
             "QPushButton:hover{background:%3;}QPushButton:pressed{background:%4;}"
             "QPushButton:disabled{color:%5;border-color:%5;}")
      .arg(s.outline.name(QColor::HexArgb), s.primary.name(QColor::HexArgb),
           QColor(s.primary.red(), s.primary.green(), s.primary.blue(), 20).name(QColor::HexArgb),
           QColor(s.primary.red(), s.primary.green(), s.primary.blue(), 36).name(QColor::HexArgb),
           QColor(s.onSurface.red(), s.onSurface.green(), s.onSurface.blue(), 97).name(QColor::HexArgb));
}

void applyButtonStyle(QWidget* button) { button->setStyleSheet(buttonStyle(button)); }

}  // namespace Buttons

}  // namespace lumiqo::ui::widgets
