#include "ui/tools/key_val_widget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/texts_request.h"
#include "ui/theme/fluent_app.h"
#include "ui/toolbox/toolbox_page.h"
#include "ui/tools/editor_support.h"
#include "ui/tools/request_icons.h"
#include "ui/widgets/icon_button.h"

namespace lumiqo::ui::tools {

using namespace theme;

namespace t = l10n::texts_request;

namespace {

QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background:rgba(128,128,128,0.25);"));
  return line;
}

}  // namespace

struct KeyValWidget::RowWidgets {
  QPointer<QWidget> row;
  QPointer<QCheckBox> enabled;
  QPointer<QPlainTextEdit> key;
  QPointer<QPlainTextEdit> value;
};

KeyValWidget::KeyValWidget(KeyValModel& model, bool readOnly, QWidget* parent)
    : QWidget(parent), model_(model), readOnly_(readOnly) {
  setObjectName(readOnly ? QStringLiteral("keyValReadOnly") : QStringLiteral("keyVal"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 4, 6, 4);
  column->setSpacing(0);
  auto* head = new QHBoxLayout();
  if (!readOnly) head->addSpacing(26);
  auto* keyHead = toolbox::plainLabel(l10n::tr(t::key), this);
  auto* valueHead = toolbox::plainLabel(l10n::tr(t::value), this);
  QFont headFont = keyHead->font();
  headFont.setWeight(QFont::Medium);
  keyHead->setFont(headFont);
  valueHead->setFont(headFont);
  head->addWidget(keyHead, 4);
  head->addSpacing(10);
  head->addWidget(valueHead, 6);
  if (!readOnly) head->addSpacing(28);
  column->addLayout(head);
  column->addSpacing(4);
  column->addWidget(divider(this));
  rows_ = new QVBoxLayout();
  rows_->setSpacing(0);
  column->addLayout(rows_);
  if (!readOnly) {
    auto* add = new QPushButton(l10n::tr(t::add), this);
    add->setObjectName(QStringLiteral("addRow"));
    add->setFlat(true);
    add->setIcon(requestIcon(QStringLiteral("add"), currentTheme().colorScheme.primary, 16));
    setEnglishLabel(add, englishOf(t::add));
    connect(add, &QPushButton::clicked, this, [this] { addRow(); });
    auto* addRowLayout = new QHBoxLayout();
    addRowLayout->addStretch(1);
    addRowLayout->addWidget(add);
    addRowLayout->addStretch(1);
    column->addSpacing(4);
    column->addLayout(addRowLayout);
  }
  column->addStretch(1);
  rebuildRows();
}

int KeyValWidget::rowCount() const { return static_cast<int>(widgets_.size()); }

QPlainTextEdit* KeyValWidget::keyField(int row) const {
  return row >= 0 && row < rowCount() ? widgets_[static_cast<std::size_t>(row)]->key.data() : nullptr;
}

QPlainTextEdit* KeyValWidget::valueField(int row) const {
  return row >= 0 && row < rowCount() ? widgets_[static_cast<std::size_t>(row)]->value.data() : nullptr;
}

void KeyValWidget::refresh() {
  if (widgets_.size() != model_.rows.size()) {
    rebuildRows();
    return;
  }
  filling_ = true;
  for (std::size_t i = 0; i < widgets_.size(); ++i) {
    const KeyVal& row = model_.rows[i];
    RowWidgets& w = *widgets_[i];
    if (w.enabled && w.enabled->isChecked() != row.enabled) w.enabled->setChecked(row.enabled);
    if (w.key && w.key->toPlainText() != row.key) w.key->setPlainText(row.key);
    if (w.value && w.value->toPlainText() != row.value) w.value->setPlainText(row.value);
  }
  filling_ = false;
}

void KeyValWidget::rebuildRows() {
  filling_ = true;
  for (auto& w : widgets_) {
    if (w->row) {
      w->row->hide();
      w->row->deleteLater();
    }
  }
  widgets_.clear();
  const ColorScheme& s = currentTheme().colorScheme;
  const QString fieldStyle = readOnly_ ? QStringLiteral("QPlainTextEdit{border:none;background:transparent;}")
                                       : QStringLiteral(
                                             "QPlainTextEdit{border:none;background:transparent;border-radius:3px;}"
                                             "QPlainTextEdit:focus{border:1.5px solid %1;}")
                                             .arg(s.primary.name());
  for (std::size_t i = 0; i < model_.rows.size(); ++i) {
    auto w = std::make_shared<RowWidgets>();
    // The row with its divider below; the holder is the row's identity in the callbacks.
    auto* holder = new QWidget(this);
    auto* holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    holderColumn->setSpacing(0);
    auto* row = new QWidget(holder);
    holderColumn->addWidget(row);
    holderColumn->addWidget(divider(holder));
    w->row = holder;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(4);
    const KeyVal& data = model_.rows[i];
    if (!readOnly_) {
      auto* check = new QCheckBox(row);
      widgets::setControlName(check, l10n::tr(t::enabled));
      check->setChecked(data.enabled);
      connect(check, &QCheckBox::toggled, this, [this, holder](bool on) {
        for (std::size_t r = 0; r < widgets_.size(); ++r) {
          if (widgets_[r]->row == holder && !filling_) setEnabled(static_cast<int>(r), on);
        }
      });
      w->enabled = check;
      line->addWidget(check, 0, Qt::AlignVCenter);
    }
    auto field = [&](const QString& text, const QString& hint, bool medium) {
      auto* edit = new QPlainTextEdit(row);
      edit->setPlaceholderText(hint);
      edit->setPlainText(text);
      edit->setReadOnly(readOnly_);
      edit->setTabChangesFocus(true);
      edit->setStyleSheet(fieldStyle);
      edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      QFont font = edit->font();
      font.setPixelSize(13);
      if (medium) font.setWeight(QFont::Medium);
      edit->setFont(font);
      toolbox::fitLines(edit, 1, 3);
      return edit;
    };
    w->key = field(data.key, l10n::tr(t::key), true);
    w->value = field(data.value, l10n::tr(t::value), false);
    widgets::setControlName(w->key, l10n::tr(t::key));
    widgets::setControlName(w->value, l10n::tr(t::value));
    if (!readOnly_) {
      connect(w->key, &QPlainTextEdit::textChanged, this, [this, holder, key = w->key] {
        if (filling_) return;
        for (std::size_t r = 0; r < widgets_.size(); ++r) {
          if (widgets_[r]->row == holder) setKey(static_cast<int>(r), key->toPlainText());
        }
      });
      connect(w->value, &QPlainTextEdit::textChanged, this, [this, holder, value = w->value] {
        if (filling_) return;
        for (std::size_t r = 0; r < widgets_.size(); ++r) {
          if (widgets_[r]->row == holder) setValue(static_cast<int>(r), value->toPlainText());
        }
      });
    }
    line->addWidget(w->key, 4);
    auto* colon = toolbox::plainLabel(QStringLiteral(":"), row);
    colon->setStyleSheet(QStringLiteral("color:#FF5722;"));
    line->addWidget(colon, 0, Qt::AlignVCenter);
    line->addWidget(w->value, 6);
    if (!readOnly_) {
      auto* remove = widgets::iconButton(row, l10n::tr(t::removeRow));
      remove->setObjectName(QStringLiteral("removeRow"));
      remove->setAutoRaise(true);
      remove->setIcon(requestIcon(QStringLiteral("remove"), s.onSurfaceVariant, 18));
      connect(remove, &QToolButton::clicked, this, [this, holder] {
        for (std::size_t r = 0; r < widgets_.size(); ++r) {
          if (widgets_[r]->row == holder) {
            removeRow(static_cast<int>(r));
            return;
          }
        }
      });
      line->addWidget(remove, 0, Qt::AlignVCenter);
    }
    rows_->addWidget(holder);
    widgets_.push_back(std::move(w));
  }
  filling_ = false;
}

void KeyValWidget::setEnabled(int row, bool enabled) {
  if (row < 0 || row >= static_cast<int>(model_.rows.size())) return;
  model_.rows[static_cast<std::size_t>(row)].enabled = enabled;
  refresh();
  Q_EMIT edited();
}

void KeyValWidget::setKey(int row, const QString& key) {
  if (row < 0 || row >= static_cast<int>(model_.rows.size())) return;
  model_.rows[static_cast<std::size_t>(row)].key = key;
  refresh();
  Q_EMIT edited();
}

void KeyValWidget::setValue(int row, const QString& value) {
  if (row < 0 || row >= static_cast<int>(model_.rows.size())) return;
  model_.rows[static_cast<std::size_t>(row)].value = value;
  refresh();
  Q_EMIT edited();
}

void KeyValWidget::removeRow(int row) {
  if (row < 0 || row >= static_cast<int>(model_.rows.size())) return;
  model_.rows.erase(model_.rows.begin() + row);
  rebuildRows();
  Q_EMIT edited();
}

void KeyValWidget::addRow() {
  model_.rows.push_back(KeyVal{});
  rebuildRows();
}

}  // namespace lumiqo::ui::tools
