#include "ui/shell/settings/preference_proxy_port.h"

#include <random>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "l10n/texts.h"
#include "l10n/texts_cert.h"
#include "network/bin/configuration.h"
#include "network/engine.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/titled_dialog.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/icon_button.h"
#include "ui/engine/engine_handle.h"
#include "ui/theme/contrast.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::shell {

using namespace theme;
using namespace widgets;

namespace t = l10n::cert_texts;

int utils::randomPort() {
  std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> draw(PreferenceProxyPortModel::kMinPort, PreferenceProxyPortModel::kMaxPort);
  return draw(generator);
}

// ---- rules ----

PreferenceProxyPortModel::PreferenceProxyPortModel(int configuredPort)
    : storedPort(configuredPort), portText(QString::number(configuredPort)) {
  for (int port : kRecommendedPorts) selections.push_back(port == configuredPort);
}

QString PreferenceProxyPortModel::validatePort(const QString& text) {
  bool ok = false;
  int port = text.toInt(&ok);
  if (!ok) return l10n::tr(t::portInvalid);
  if (port < kMinPort || port > kMaxPort) return l10n::tr(t::portRange);
  return QString();
}

void PreferenceProxyPortModel::select(std::size_t index) {
  if (index >= kRecommendedPorts.size()) return;
  portText = QString::number(kRecommendedPorts[index]);
  for (std::size_t i = 0; i < selections.size(); ++i) selections[i] = i == index;
}

void PreferenceProxyPortModel::randomPort() { portText = QString::number(utils::randomPort()); }

PreferenceProxyPortModel::Done PreferenceProxyPortModel::done(int configuredPort) {
  Done out;
  bool ok = false;
  int port = portText.toInt(&ok);
  if (!ok) return out;
  if (!validatePort(portText).isEmpty()) {
    out.result = DoneResult::refused;
    return out;
  }
  storedPort = port;
  out.result = DoneResult::closed;
  if (port != configuredPort) out.write = port;
  return out;
}

// ---- entry ----

PortNumberTextField::PortNumberTextField(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("portEntry"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("portEdit"));
  edit_->setAlignment(Qt::AlignCenter);
  edit_->setPlaceholderText(l10n::tr(t::portHint));
  edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit_));
  QFont bold = edit_->font();
  bold.setBold(true);
  bold.setPixelSize(16);
  edit_->setFont(bold);
  edit_->setMinimumWidth(140);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("portError"));
  error_->setTextFormat(Qt::PlainText);
  error_->setAlignment(Qt::AlignCenter);
  error_->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(theme::statusColors().error.name()));
  column->addWidget(edit_);
  column->addWidget(error_);
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    validate(text);
    Q_EMIT textChanged(text);
  });
  connect(edit_, &QLineEdit::returnPressed, this, [this] {
    validate(edit_->text());
    edit_->clearFocus();
  });
}

QString PortNumberTextField::errorText() const { return error_->text(); }

void PortNumberTextField::setTextUnchecked(const QString& text) { edit_->setText(text); }

void PortNumberTextField::validate(const QString& text) {
  error_->setText(PreferenceProxyPortModel::validatePort(text));
}

// ---- recommended button ----

SelectableButton::SelectableButton(const QString& text, std::function<void()> onPressed, QWidget* parent)
    : QPushButton(text, parent) {
  setCursor(Qt::PointingHandCursor);
  connect(this, &QPushButton::clicked, this, [onPressed] {
    if (onPressed) onPressed();
  });
  setSelected(false);
}

void SelectableButton::setSelected(bool selected) {
  selected_ = selected;
  const ColorScheme& s = currentTheme().colorScheme;
  const FilledColors filled = filledColors(s.primary);
  setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:1px solid %3;border-radius:8px;"
                               "padding:5px 12px;min-width:44px;}QPushButton:hover{border-width:2px;}")
                    .arg(selected ? filled.text.name() : s.primary.name(),
                         selected ? filled.fill.name() : QStringLiteral("transparent"), s.primary.name()));
}

// ---- dialog ----

PreferenceProxyPort::PreferenceProxyPort(EngineHandle& engine, int configuredPort, QWidget* parent)
    : QWidget(parent), engine_(engine), configuredPort_(configuredPort), state_(configuredPort) {
  setObjectName(QStringLiteral("preferenceProxyPort"));
  setMinimumWidth(kWidth - 40);
  const ColorScheme& s = currentTheme().colorScheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(10);

  auto* entryRow = new QHBoxLayout();
  auto* label = new QLabel(l10n::tr(t::portLabel), this);
  label->setTextFormat(Qt::PlainText);
  entryRow->addWidget(label, 0, Qt::AlignTop | Qt::AlignLeft);
  entry_ = new PortNumberTextField(this);
  entry_->setTextUnchecked(state_.portText);
  entryRow->addWidget(entry_, 1);
  random_ = new QPushButton(this);
  random_->setObjectName(QStringLiteral("randomPort"));
  widgets::setControlName(random_, l10n::tr(t::randomPort));
  random_->setIcon(lineIcon(LineIcon::refresh, s.onPrimary, 18));
  random_->setFixedSize(34, 34);
  random_->setCursor(Qt::PointingHandCursor);
  random_->setStyleSheet(
      QStringLiteral("QPushButton{background:%1;border:none;border-radius:17px;}").arg(s.primary.name()));
  entryRow->addWidget(random_, 0, Qt::AlignTop);
  column->addLayout(entryRow);

  auto hairline = [this, &s] {
    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(s.outlineVariant.name()));
    return line;
  };
  column->addWidget(hairline());
  auto* heading = new QLabel(l10n::join({t::recommended, t::portLabel}), this);
  heading->setTextFormat(Qt::PlainText);
  column->addWidget(heading);

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  for (std::size_t i = 0; i < PreferenceProxyPortModel::kRecommendedPorts.size(); ++i) {
    auto* button = new SelectableButton(
        QString::number(PreferenceProxyPortModel::kRecommendedPorts[i]),
        [this, i] {
          state_.select(i);
          entry_->setTextUnchecked(state_.portText);
          syncSelections();
        },
        this);
    button->setObjectName(QStringLiteral("recommended%1").arg(PreferenceProxyPortModel::kRecommendedPorts[i]));
    buttons_.push_back(button);
    grid->addWidget(button, static_cast<int>(i / 4), static_cast<int>(i % 4));
  }
  auto* centred = new QHBoxLayout();
  centred->addStretch(1);
  centred->addLayout(grid);
  centred->addStretch(1);
  column->addLayout(centred);
  syncSelections();

  column->addWidget(hairline());
  done_ = new QPushButton(l10n::tr(t::done), this);
  done_->setObjectName(QStringLiteral("portDone"));
  done_->setProperty("role", "filled");
  done_->setCursor(Qt::PointingHandCursor);
  column->addWidget(done_, 0, Qt::AlignHCenter);

  connect(entry_, &PortNumberTextField::textChanged, this, [this](const QString& text) { state_.portText = text; });
  connect(random_, &QPushButton::clicked, this, [this] {
    state_.randomPort();
    entry_->setTextUnchecked(state_.portText);
  });
  connect(done_, &QPushButton::clicked, this, &PreferenceProxyPort::onDone);
}

void PreferenceProxyPort::syncSelections() {
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(state_.selections[i]);
}

void PreferenceProxyPort::onDone() {
  state_.portText = entry_->edit()->text();
  auto done = state_.done(configuredPort_);
  switch (done.result) {
    case PreferenceProxyPortModel::DoneResult::nothing: return;
    case PreferenceProxyPortModel::DoneResult::refused: Toast::show(this, l10n::tr(t::portRange), 1000); return;
    case PreferenceProxyPortModel::DoneResult::closed: break;
  }
  if (done.write) {
    Engine* core = &engine_.engine();
    int port = *done.write;
    engine_.post([core, port] {
      Configuration& c = core->configuration();
      c.port = port;
      c.flushConfig();
    });
    configuredPort_ = port;
  }
  if (dialog_) dialog_->finish(true);
}

void PreferenceProxyPort::show(QWidget* context, EngineHandle& engine, std::function<void(ModalDialog*)> opened) {
  QPointer<QWidget> where(context);
  Engine* core = &engine.engine();
  EngineHandle* handle = &engine;
  engine.post(
      context, [core] { return core->configuration().port; },
      [where, handle, opened](EngineOutcome<int> outcome) {
        if (!outcome.ok()) return;
        auto* page = new PreferenceProxyPort(*handle, outcome.value);
        TitledDialogOptions options;
        options.icon = linePixmap(LineIcon::settings, currentTheme().colorScheme.primary, 20);
        options.title = l10n::join({t::modify, t::portLabel});
        options.barrierDismissible = false;
        auto dialog = showTitledDialog(where, page, options);
        page->setDialog(dialog);
        if (opened) opened(dialog);
      });
}

}  // namespace lumiqo::ui::shell
