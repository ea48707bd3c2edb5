#include "ui/shell/start_stop_control.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

#include "base/logger.h"
#include "l10n/texts_cert.h"
#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/engine.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/toast.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/settings/ca_check.h"
#include "ui/shell/settings/ca_setting.h"
#include "ui/theme/contrast.h"
#include "ui/theme/fluent_app.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

using namespace theme;
using namespace widgets;

namespace journal = testing::journal;

namespace t = l10n::cert_texts;

namespace {

// What a job on the server found or did.
struct ServerOutcome {
  bool running = false;
  int port = 0;
  bool stopped = false;  // a press stopped it
  std::string error;     // a start failed
};

}  // namespace

StartStopState::StartStopState(EngineHandle& engine, ShutdownCoordinator& exit, FileDialogs& dialogs,
                               Lifecycle& lifecycle, StartStopOptions options, QObject* parent)
    : QObject(parent), engine_(engine), exit_(exit), dialogs_(dialogs), options_(std::move(options)) {
  exitId_ = exit_.registerServer(options_.proxyServer);
  connect(&lifecycle, &Lifecycle::detached, this, &StartStopState::detached);
  exit_.watch(lifecycle);
  if (options_.startup) start();
}

StartStopState::~StartStopState() { exit_.unregisterServer(exitId_); }

void StartStopState::setView(QWidget* view) {
  view_ = view;
  // Once the control sits in its window, that window's close is vetoed.
  if (view && view->window() != view) CloseVeto::install(view->window(), exit_);
}

void StartStopState::record(bool running, int port) {
  running_ = running;
  journal::record({{"kind", "server"}, {"running", running}, {"port", port}});
}

void StartStopState::start() {
  Engine* core = &engine_.engine();
  ServerLocator locate = options_.proxyServer;
  QPointer<StartStopState> self(this);
  engine_.post(
      this,
      [core, locate]() -> asio::awaitable<ServerOutcome> {
        auto server = locate(*core);
        ServerOutcome out;
        out.port = server->bindPort.value_or(server->configuration.port);
        try {
          co_await server->start();
        } catch (const std::exception& e) {
          out.error = e.what();
          if (out.error.empty()) out.error = "start failed";
        }
        out.running = server->running();
        co_return out;
      },
      [self](EngineOutcome<ServerOutcome> outcome) {
        if (!self) return;
        ServerOutcome out = outcome.value;
        if (!outcome.ok()) out.error = outcome.errorText();
        if (out.error.empty()) {
          self->record(true, out.port);
          // The owner's running flag is set before listeners of `changed` read it.
          if (self->options_.onStart) self->options_.onStart();
          Q_EMIT self->changed();
          Toast::show(self->view_, l10n::tr(t::startedOk), kToastMs);
          return;
        }
        logWarn("the proxy did not start on port {}: {}", out.port, out.error);
        self->running_ = out.running;
        Q_EMIT self->changed();
        Toast::show(self->view_,
                    l10n::tr(t::startFailedBefore) + QString::number(out.port) + l10n::tr(t::startFailedAfter),
                    kToastMs);
      });
}

void StartStopState::onButtonPressed(std::function<void()> handled) {
  QPointer<StartStopState> self(this);
  CACheck::check(engine_, this, [self, handled](const CAInfo& info) {
    if (!self) return;
    self->caInstalled_ = info.installed;
    Engine* core = &self->engine_.engine();
    const bool installed = info.installed;
    // The configuration writes its file only when the value changes.
    self->engine_.post([core, installed] { core->configuration().setEnableCA(installed); });
    if (self->options_.onCertificateChecked) self->options_.onCertificateChecked();
    // A running server always stops; only a start waits for a trusted certificate.
    self->stop(
        [self, installed, handled](bool stoppedNow) {
          if (self && !stoppedNow) {
            if (installed) self->start();
            else self->askForCertificate();
          }
          if (handled) handled();
        },
        true);
  });
}

void StartStopState::askForCertificate() {
  QPointer<StartStopState> self(this);
  CaSettingOptions options;
  options.checkOnOpen = false;
  options.onChecked = [self] {
    if (self) self->onCAEable();
  };
  // Installed from the dialog: the start that was asked for goes on.
  options.onInstalled = [self] {
    if (self && !self->running_) self->start();
  };
  dialog_ = CaSetting::showCADialog(view_, engine_, dialogs_, std::move(options));
}

void StartStopState::stop(std::function<void(bool)> stopped, bool toast) {
  Engine* core = &engine_.engine();
  ServerLocator locate = options_.proxyServer;
  QPointer<StartStopState> self(this);
  engine_.post(
      this,
      [core, locate]() -> asio::awaitable<ServerOutcome> {
        auto server = locate(*core);
        ServerOutcome out;
        out.port = server->bindPort.value_or(server->configuration.port);
        if (server->running()) {
          co_await server->stop();
          out.stopped = true;
        }
        out.running = server->running();
        co_return out;
      },
      [self, stopped, toast](EngineOutcome<ServerOutcome> outcome) {
        const bool stoppedNow = outcome.ok() && outcome.value.stopped;
        if (self) {
          if (!outcome.ok()) {
            logEngineFailure("the proxy did not stop", outcome.failure);
          } else if (stoppedNow) {
            self->record(false, outcome.value.port);
            if (self->options_.onStop) self->options_.onStop();
            Q_EMIT self->changed();
            if (toast) Toast::show(self->view_, l10n::tr(t::stoppedOk), kToastMs);
          }
        }
        // A stop that failed counts as done: the press does not start a server it could not stop.
        if (stopped) stopped(stoppedNow || !outcome.ok());
      });
}

void StartStopState::onCAEable() {
  if (options_.onCertificateChecked) options_.onCertificateChecked();
}

void StartStopState::detached() {
  if (options_.onStop) options_.onStop();
  Engine* core = &engine_.engine();
  ServerLocator locate = options_.proxyServer;
  running_ = false;
  // Not waited for: the engine's own stop follows and waits for everything.
  engine_.post([core, locate]() -> asio::awaitable<void> {
    auto server = locate(*core);
    co_await server->stop();
  });
}

// ---- the control ----

StartStopControl::StartStopControl(StartStopState& state, QWidget* parent) : QWidget(parent), state_(&state) {
  setObjectName(QStringLiteral("startStop"));
  const ColorScheme& s = currentTheme().colorScheme;
  // The label and the icon take the text colour that reads on the fill, hovered or not.
  const FilledColors colors = filledColors(state.options().color.value_or(s.primary));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  button_ = new QPushButton(this);
  button_->setObjectName(QStringLiteral("startStop"));
  button_->setFixedHeight(kHeight);
  button_->setCursor(Qt::PointingHandCursor);
  button_->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:none;border-top-left-radius:6px;"
                                        "border-bottom-left-radius:6px;padding:0 4px;font-size:13px;}"
                                        "QPushButton:hover{background:%3;}")
                             .arg(colors.text.name(), colors.fill.name(), colors.hover.name()));
  clear_ = new QToolButton(this);
  clear_->setObjectName(QStringLiteral("clear"));
  clear_->setFixedSize(kClearWidth, kHeight);
  clear_->setIcon(lineIcon(LineIcon::trash, colors.text, 18));
  clear_->setIconSize(QSize(18, 18));
  clear_->setToolTip(l10n::tr(t::clear));
  clear_->setCursor(Qt::PointingHandCursor);
  clear_->setStyleSheet(QStringLiteral("QToolButton{background:%1;border:none;border-top-right-radius:6px;"
                                       "border-bottom-right-radius:6px;}QToolButton:hover{background:%2;}")
                            .arg(colors.fill.name(), colors.hover.name()));
  row->addWidget(button_);
  row->addWidget(clear_);
  state.setView(this);
  connect(button_, &QPushButton::clicked, &state, [this] {
    if (state_) state_->onButtonPressed();
  });
  connect(clear_, &QToolButton::clicked, &state, [this] {
    if (state_ && state_->options().onClear) state_->options().onClear();
  });
  connect(&state, &StartStopState::changed, this, &StartStopControl::repaintLabel);
  repaintLabel();
}

void StartStopControl::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (state_) state_->setView(this);
}

void StartStopControl::repaintLabel() {
  if (!state_) return;
  const QString word = l10n::tr(state_->started() ? t::stop : t::start);
  const QString pad(7, QLatin1Char(' '));
  button_->setText(pad + word + pad);
  button_->setToolTip(word);
}

}  // namespace lumiqo::ui::shell
