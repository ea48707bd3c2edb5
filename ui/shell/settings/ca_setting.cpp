#include "ui/shell/settings/ca_setting.h"

#include <filesystem>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/logger.h"
#include "l10n/texts_cert.h"
#include "network/bin/configuration.h"
#include "network/engine.h"
#include "network/services/certificate_manager.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/titled_dialog.h"
#include "ui/widgets/toast.h"
#include "ui/engine/engine_handle.h"
#include "ui/theme/fluent_app.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

using namespace theme;
using namespace widgets;

namespace fs = std::filesystem;
namespace t = l10n::cert_texts;

namespace {

// A place clients look for the root, as the page names it in the active language.
QString placeLabel(const platform::TrustPlace& place) {
  switch (place.kind) {
    case platform::TrustPlace::Kind::nss: return l10n::tr(t::placeNss);
    case platform::TrustPlace::Kind::firefox: return l10n::tr(t::placeFirefox).arg(QString::fromStdString(place.name));
    case platform::TrustPlace::Kind::system: return l10n::tr(t::placeSystem);
  }
  return {};
}

const char* placeKind(const platform::TrustPlace& place) {
  switch (place.kind) {
    case platform::TrustPlace::Kind::nss: return "nss";
    case platform::TrustPlace::Kind::firefox: return "firefox";
    case platform::TrustPlace::Kind::system: return "system";
  }
  return "";
}

void journalCheck(const CAInfo& info) {
  if (!testing::journal::enabled()) return;
  testing::journal::Json places = testing::journal::Json::array();
  for (const platform::TrustPlace& place : info.places) {
    places.push_back({{"place", placeKind(place)},
                      {"name", place.name},
                      {"trusted", place.trusted},
                      {"label", placeLabel(place).toStdString()}});
  }
  testing::journal::record({{"kind", "certificateCheck"}, {"installed", info.installed}, {"places", places}});
}
}  // namespace

// ---- state ----

CaSettingState::CaSettingState(EngineHandle& engine, FileDialogs& dialogs, CaSettingOptions options,
                               Scheduler& scheduler, QObject* parent)
    : QObject(parent), engine_(engine), dialogs_(dialogs), options_(std::move(options)), scheduler_(scheduler) {
  if (options_.checkOnOpen) checkCA();
}

void CaSettingState::checkCA(bool showMsg) {
  ++checks_;
  QPointer<CaSettingState> self(this);
  EngineHandle* engine = &engine_;
  // Posted without a context: a check that outlives the page still brings enableCA in line.
  CACheck::check(engine_, nullptr, [self, engine, showMsg](const CAInfo& info) {
    Engine* core = &engine->engine();
    const bool installed = info.installed;
    engine->post([core, installed] { core->configuration().setEnableCA(installed); });
    if (!self) return;
    --self->checks_;
    self->caInfo_ = info;
    journalCheck(info);
    if (showMsg) {
      self->closeLoading();
      if (!info.installed && self->view_) {
        Toast::show(self->view_, l10n::join({t::certificate, t::install, t::fail, t::exclamation}), 3000);
      }
    }
    Q_EMIT self->changed();
    if (self->options_.onChecked) self->options_.onChecked();
    if (showMsg && info.installed && self && self->options_.onInstalled) self->options_.onInstalled();
  });
}

void CaSettingState::closeLoading() {
  if (loading_) loading_->finish(std::nullopt);
  loading_.clear();
}

void CaSettingState::install() {
  closeLoading();
  loading_ = showLoadingDialog(view_);
  QPointer<CaSettingState> self(this);
  CACheck::installedCA(engine_, this, [self](const Message& message) {
    if (!self) return;
    if (message.code != 0) {
      self->closeLoading();
      QString text =
          message.text.isEmpty() ? l10n::join({t::certificate, t::install, t::fail, t::exclamation}) : message.text;
      if (self->view_) Toast::show(self->view_, text, 1000);
      return;
    }
    // What the elevated tool did is not seen here: the store is asked again a little later.
    self->scheduler_.after(kRecheckDelay, [self] {
      if (self) self->checkCA(true);
    });
  });
}

void CaSettingState::download() {
  auto target = dialogs_.chooseSaveFile(view_ ? view_->window() : nullptr, QString::fromLatin1(kSuggestedName));
  if (!target) return;
  downloadTo(QString::fromStdString(target->string()));
}

void CaSettingState::downloadTo(const QString& target) {
  Engine* core = &engine_.engine();
  fs::path to = fs::path(target.toStdString());
  QPointer<CaSettingState> self(this);
  engine_.post(
      this,
      [core, to]() -> asio::awaitable<bool> {
        fs::path from = co_await core->certificates().certificateFile();
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) logWarn("the root certificate could not be copied to {}: {}", to.string(), ec.message());
        co_return !ec && fs::exists(to, ec);
      },
      [self](EngineOutcome<bool> outcome) {
        if (!self || !self->view_) return;
        const bool ok = outcome.ok() && outcome.value;
        Toast::show(self->view_, l10n::tr(ok ? t::success : t::fail), 3000);
      });
}

// ---- page ----

CaSetting::CaSetting(EngineHandle& engine, FileDialogs& dialogs, CaSettingOptions options, QWidget* parent)
    : QWidget(parent), state_(new CaSettingState(engine, dialogs, std::move(options), Scheduler::qt(), this)) {
  attach();
}

CaSetting::CaSetting(CaSettingState* state, QWidget* parent) : QWidget(parent), state_(state) { attach(); }

void CaSetting::attach() {
  setObjectName(QStringLiteral("caSetting"));
  setFixedSize(kWidth, kHeight);
  state_->setView(this);
  connect(state_, &CaSettingState::changed, this, &CaSetting::repaintPage);
  repaintPage();
}

void CaSetting::repaintPage() {
  const ColorScheme& s = currentTheme().colorScheme;
  const CAInfo& info = state_->caInfo();
  // The page grows by a row for each place clients look for the root.
  const int extra = kPlaceRowHeight * static_cast<int>(info.places.size());
  setFixedSize(kWidth, kHeight + extra);
  delete content_;
  content_ = new QWidget(this);
  content_->setGeometry(0, 0, kWidth, kHeight + extra);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* panel = new QWidget(content_);
  panel->setObjectName(QStringLiteral("caPanel"));
  panel->setFixedHeight(240 + extra);
  panel->setAttribute(Qt::WA_StyledBackground);
  if (!state_->options().embedded) {
    panel->setStyleSheet(QStringLiteral("#caPanel{background:%1;border-radius:8px;}").arg(s.surfaceContainer.name()));
  }
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(16, 18, 16, 12);
  inner->setSpacing(8);

  auto* icon = new QLabel(panel);
  icon->setObjectName(QStringLiteral("caStatusIcon"));
  icon->setPixmap(linePixmap(info.installed ? LineIcon::lockClosed : LineIcon::lockOpen,
                             info.installed ? statusColors().ok : statusColors().error, 56, devicePixelRatioF()));
  icon->setAlignment(Qt::AlignCenter);
  inner->addWidget(icon);

  auto addLine = [&](const char* name, const QString& text, const QColor& color, int px, bool bold) {
    auto* label = new QLabel(text, panel);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;%3")
                             .arg(color.name())
                             .arg(px)
                             .arg(bold ? QStringLiteral("font-weight:bold;") : QString()));
    inner->addWidget(label);
    return label;
  };
  addLine("caStatus", info.installed ? l10n::join({t::certificate, t::installed}) : l10n::tr(t::noCertificateInstalled),
          info.installed ? statusColors().ok : statusColors().error, 18, true);
  addLine("caValidity", info.installed ? l10n::join({t::caValidUntil, t::fullWidthColon}) + info.notAfter : QString(),
          statusColors().ok, 13, false);
  if (!info.valid) addLine("caExpired", l10n::tr(t::expired), statusColors().error, 15, true);
  bool placeMissing = false;
  for (const platform::TrustPlace& place : info.places) {
    const QString name = placeLabel(place);
    // A mark and the colour for the eye, the words for a screen reader.
    QLabel* row = addLine("caPlace", (place.trusted ? QStringLiteral("\u2713 ") : QStringLiteral("\u2717 ")) + name,
                          place.trusted ? statusColors().ok : statusColors().error, 12, false);
    row->setFixedHeight(kPlaceRowHeight - inner->spacing());
    row->setAccessibleName(name + l10n::tr(t::labelColon) +
                           l10n::tr(place.trusted ? t::placeTrusted : t::placeNotTrusted));
    placeMissing = placeMissing || !place.trusted;
  }
  inner->addStretch(1);
  if (!info.installed || placeMissing) {
    auto* install = new QPushButton(
        info.installed ? l10n::tr(t::installIntoOthers) : l10n::join({t::now, t::installCertificate}), panel);
    install->setObjectName(QStringLiteral("caInstall"));
    install->setProperty("role", "filled");
    install->setIcon(lineIcon(LineIcon::install, s.onPrimary, 16));
    install->setLayoutDirection(Qt::RightToLeft);  // the icon after the label
    install->setCursor(Qt::PointingHandCursor);
    connect(install, &QPushButton::clicked, state_, [this] { state_->install(); });
    // Tests press it as a user would, on the page that shows.
    QPointer<QPushButton> button(install);
    testing::test_actions::registerSimpleAction(content_, "certificateInstall",
                                                [button](const testing::test_actions::Json&) {
                                                  if (!button)
                                                    throw std::runtime_error("the certificate page offers no install");
                                                  button->click();
                                                });
    inner->addWidget(install, 0, Qt::AlignHCenter);
    if (focusInstall_) {
      install->setFocus();
      focusInstall_ = false;
    }
  }
  column->addWidget(panel);

  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 6, 0, 0);
  row->addStretch(1);
  auto* download = new QPushButton(l10n::join({t::download, t::certificate}), content_);
  download->setObjectName(QStringLiteral("caDownload"));
  download->setIcon(lineIcon(LineIcon::download, s.primary, 16));
  download->setCursor(Qt::PointingHandCursor);
  download->setStyleSheet(
      QStringLiteral("QPushButton#caDownload{color:%1;background:transparent;border:1px solid %2;"
                     "border-radius:16px;padding:6px 16px;}"
                     "QPushButton#caDownload:hover{background:%3;}")
          .arg(s.primary.name(), QColor(158, 158, 158, 150).name(QColor::HexArgb), s.surfaceContainerHigh.name()));
  connect(download, &QPushButton::clicked, state_, [this] { state_->download(); });
  row->addWidget(download);
  row->addStretch(1);
  column->addLayout(row);
  content_->show();
}

QPointer<ModalDialog> CaSetting::showCADialog(QWidget* context, EngineHandle& engine, FileDialogs& dialogs,
                                              CaSettingOptions options) {
  options.embedded = false;
  auto* page = new CaSetting(engine, dialogs, std::move(options));
  TitledDialogOptions dialog;
  dialog.icon = linePixmap(LineIcon::settings, currentTheme().colorScheme.onSurface, 20);
  dialog.title = l10n::tr(t::certificateSettings);
  dialog.barrierDismissible = true;
  return showTitledDialog(context, page, dialog);
}

}  // namespace lumiqo::ui::shell
