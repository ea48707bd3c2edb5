#include "ui/shell/start_stop_control.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

#include "base/logger.h"
#include "l10n/texts_cert.h"
#include "l10n/texts_faults.h"
#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/engine.h"
#include "network/services/certificate_manager.h"
#include "network/util/write_failures.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/write_failure_notice.h"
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

// What a job on the server found or did.
struct ServerOutcome {
  bool running = false;
  int port = 0;
  bool stopped = false;  // a running server was stopped
  std::string error;     // a start failed
};

// What a Start/Stop press found and did.
struct PressOutcome {
  CertificateLookup lookup;
  bool installed = false;
  ServerOutcome stop;
  std::optional<ServerOutcome> start;  // only when nothing was running and a certificate is trusted
};

namespace {

asio::awaitable<ServerOutcome> stopOn(Engine& core, ServerLocator locate) {
  auto server = locate(core);
  ServerOutcome out;
  out.port = server->bindPort.value_or(server->configuration.port);
  if (server->running()) {
    co_await server->stop();
    out.stopped = true;
  }
  out.running = server->running();
  co_return out;
}

asio::awaitable<ServerOutcome> startOn(Engine& core, ServerLocator locate) {
  auto server = locate(core);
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
}

ServerOutcome failedStart(const EngineOutcome<ServerOutcome>& outcome) {
  ServerOutcome out = outcome.value;
  out.error = outcome.errorText();
  if (out.error.empty()) out.error = "start failed";
  return out;
}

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

void StartStopState::start(std::function<void()> done) {
  Engine* core = &engine_.engine();
  ServerLocator locate = options_.proxyServer;
  QPointer<StartStopState> self(this);
  engine_.post(
      this, [core, locate]() -> asio::awaitable<ServerOutcome> { co_return co_await startOn(*core, locate); },
      [self, done](EngineOutcome<ServerOutcome> outcome) {
        if (self) self->started(outcome.ok() ? outcome.value : failedStart(outcome));
        if (done) done();
      });
}

void StartStopState::started(const ServerOutcome& out) {
  if (!out.error.empty()) {
    logWarn("the proxy did not start on port {}: {}", out.port, out.error);
    running_ = out.running;
    Q_EMIT changed();
    Toast::show(view_, l10n::tr(t::startFailedBefore) + QString::number(out.port) + l10n::tr(t::startFailedAfter),
                kToastMs);
    return;
  }
  record(true, out.port);
  // The owner's running flag is set before listeners of `changed` read it.
  if (options_.onStart) options_.onStart();
  Q_EMIT changed();
  tellStarted();
}

void StartStopState::tellStarted() {
  Engine* core = &engine_.engine();
  QPointer<StartStopState> self(this);
  // The start loads the root authority meanwhile: its outcome decides what is told.
  engine_.post(
      this,
      [core]() -> asio::awaitable<std::string> {
        try {
          co_await core->certificates().initCAConfig();
        } catch (const std::exception& e) {
          co_return write_failures::reasonOf(e);
        }
        co_return std::string();
      },
      [self](EngineOutcome<std::string> outcome) {
        if (!self) return;
        const std::string reason = outcome.ok() ? outcome.value : outcome.errorText();
        if (reason.empty()) {
          self->toldAuthority_.clear();
          Toast::show(self->view_, l10n::tr(t::startedOk), kToastMs);
          return;
        }
        // Running, but HTTPS goes through untouched until there is an authority. Said once per
        // reason: a restart (a new port) leaves the toast of what else failed on screen.
        if (reason == self->toldAuthority_) return;
        self->toldAuthority_ = reason;
        Toast::show(self->view_, l10n::tr(l10n::texts_faults::startedWithoutAuthority) + QString::fromStdString(reason),
                    WriteFailureNotice::kNoticeMs, theme::statusColors().alert);
      });
}

void StartStopState::onButtonPressed(std::function<void()> handled) {
  // The second click of a double click comes while the first press still checks the certificate
  // or binds the port: it would stop what the first one starts.
  if (pressing_) {
    if (handled) handled();
    return;
  }
  pressing_ = true;
  Engine* core = &engine_.engine();
  ServerLocator locate = options_.proxyServer;
  QPointer<StartStopState> self(this);
  // One job on the engine: the certificate check, then a running server stops, or a stopped one
  // starts when a trusted certificate is there.
  engine_.post(
      this,
      [core, locate]() -> asio::awaitable<PressOutcome> {
        PressOutcome out;
        try {
          out.lookup = co_await CACheck::lookUp(core->certificates());
        } catch (const std::exception& e) {
          // Counted as no trusted certificate: a running server still stops.
          logWarn("the root certificate check failed: {}", e.what());
        }
        out.installed = CACheck::fromLookup(out.lookup, false, QDateTime::currentDateTime()).installed;
        // The configuration writes its file only when the value changes.
        core->configuration().setEnableCA(out.installed);
        out.stop = co_await stopOn(*core, locate);
        if (!out.stop.stopped && out.installed) out.start = co_await startOn(*core, locate);
        co_return out;
      },
      [self, handled](EngineOutcome<PressOutcome> outcome) {
        if (self) {
          self->pressing_ = false;
          self->pressed(outcome);
        }
        if (handled) handled();
      });
}

void StartStopState::pressed(const EngineOutcome<PressOutcome>& outcome) {
  if (!outcome.ok()) logEngineFailure("the start or stop failed", outcome.failure);
  const PressOutcome& out = outcome.value;
  if (options_.onCertificateChecked) options_.onCertificateChecked();
  if (!outcome.ok()) return;
  if (out.stop.stopped) return stopped(out.stop, true);
  if (out.start) return started(*out.start);
  askForCertificate();
}

void StartStopState::askForCertificate() {
  QPointer<StartStopState> self(this);
  CaSettingOptions options;
  options.checkOnOpen = false;
  options.onChecked = [self] {
    if (self) self->certificateChecked();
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
      this, [core, locate]() -> asio::awaitable<ServerOutcome> { co_return co_await stopOn(*core, locate); },
      [self, stopped, toast](EngineOutcome<ServerOutcome> outcome) {
        const bool stoppedNow = outcome.ok() && outcome.value.stopped;
        if (self) {
          if (!outcome.ok()) {
            logEngineFailure("the proxy did not stop", outcome.failure);
          } else {
            self->stopped(outcome.value, toast);
          }
        }
        // A stop that failed counts as done: the press does not start a server it could not stop.
        if (stopped) stopped(stoppedNow || !outcome.ok());
      });
}

void StartStopState::stopped(const ServerOutcome& out, bool toast) {
  if (!out.stopped) return;
  record(false, out.port);
  if (options_.onStop) options_.onStop();
  Q_EMIT changed();
  if (toast) Toast::show(view_, l10n::tr(t::stoppedOk), kToastMs);
}

void StartStopState::certificateChecked() {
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
  clear_ = widgets::iconButton(this);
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
  // The label is padded with blanks for its width; a screen reader says the word alone.
  widgets::setControlName(button_, word);
}

}  // namespace lumiqo::ui::shell
