#include "ui/shell/settings/preference.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/texts_cert.h"
#include "network/bin/configuration.h"
#include "network/engine.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/titled_dialog.h"
#include "ui/core/configuration.h"
#include "ui/engine/engine_handle.h"
#include "ui/core/download_manager.h"
#include "ui/shell/capture/media_utils.h"
#include "ui/shell/settings/about.h"
#include "ui/shell/settings/ca_setting.h"
#include "ui/shell/settings/ffmpeg_setting.h"
#include "ui/theme/fluent_app.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/widgets/icon_button.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::shell {

using namespace theme;
using namespace widgets;

namespace t = l10n::cert_texts;

namespace {

// A word and ": " in the label style, 100 wide.
QLabel* fieldLabel(const l10n::Text& word, QWidget* parent) {
  auto* label = new QLabel(l10n::join({word, t::labelColon}), parent);
  label->setTextFormat(Qt::PlainText);
  label->setFixedWidth(100);
  label->setStyleSheet(QStringLiteral("font-size:12px;"));
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background:%1;").arg(currentTheme().colorScheme.outlineVariant.name()));
  return line;
}

// One swatch: a 15 px dot in a box with margin 4 and corner radius 5.
class Swatch : public QWidget {
 public:
  Swatch(const NamedColor& entry, bool current, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("swatch%1").arg(QString::fromStdString(entry.key)));
    setFixedSize(31, 31);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    QColor focus = currentTheme().colorScheme.primary;
    focus.setAlphaF(0.28);
    setStyleSheet(QStringLiteral("background:%1;border-radius:5px;")
                      .arg(current ? focus.name(QColor::HexArgb) : QStringLiteral("transparent")));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* dot = new Dot(QColor(entry.color), 15, this);
    dot->setStyleSheet(QStringLiteral("background:transparent;"));
    layout->addWidget(dot);
    setToolTip(QString::fromStdString(l10n::isZh() ? entry.zhName : entry.key));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

Preference::Preference(EngineHandle& engine, AppConfiguration& settings, DownloadManager& downloads,
                       FileDialogs& dialogs, Seams& seams, bool startup, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      settings_(settings),
      downloads_(downloads),
      dialogs_(dialogs),
      seams_(seams),
      startup_(startup) {
  setObjectName(QStringLiteral("preference"));
  setFixedSize(kWidth, kHeight);
  // The certificate page's state outlives re-texts of the dialog: it checks once, at opening.
  CaSettingOptions ca;
  ca.checkOnOpen = true;
  ca.embedded = true;
  caState_ = new CaSettingState(engine_, dialogs_, std::move(ca), Scheduler::qt(), this);
  connect(&settings_, &AppConfiguration::configChanged, this, [this](bool) { rebuild(); });
  rebuild();
}

Preference::~Preference() = default;

void Preference::rebuild() {
  const ColorScheme& s = currentTheme().colorScheme;
  delete body_;
  body_ = new QWidget(this);
  body_->setGeometry(0, 0, kWidth, kHeight);
  auto* row = new QHBoxLayout(body_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(leftNavigation());

  pages_ = new QStackedWidget(body_);
  pages_->setObjectName(QStringLiteral("preferencePages"));
  pages_->addWidget(stylePage());
  pages_->addWidget(functionPage());
  auto* ca = new CaSetting(caState_, pages_);
  auto* caHolder = new QWidget(pages_);
  auto* caLayout = new QVBoxLayout(caHolder);
  caLayout->addWidget(ca, 0, Qt::AlignHCenter | Qt::AlignTop);
  pages_->addWidget(caHolder);
  auto* addInHolder = new QWidget(pages_);
  auto* addInLayout = new QVBoxLayout(addInHolder);
  addInLayout->addWidget(new FfmpegSettingPage(downloads_, seams_, true, addInHolder), 0,
                         Qt::AlignHCenter | Qt::AlignTop);
  pages_->addWidget(addInHolder);
  QPointer<Preference> self(this);
  pages_->addWidget(new About(
      true, seams_,
      [self] {
        if (self && self->dialog_) self->dialog_->finish(std::nullopt);
      },
      pages_));
  pages_->setCurrentIndex(selectedPage_);
  row->addWidget(pages_, 1);
  (void)s;
  body_->show();
  // The dialog's own title row follows the language too.
  if (dialog_) {
    if (auto* title = dialog_->card()->findChild<QLabel*>(QStringLiteral("dialogTitle"))) {
      title->setText(l10n::tr(t::preferences));
    }
    dialog_->card()->update();
  }
}

QWidget* Preference::leftNavigation() {
  const ColorScheme& s = currentTheme().colorScheme;
  auto* column = new QWidget(body_);
  column->setObjectName(QStringLiteral("preferenceNavigation"));
  column->setFixedSize(kNavigationWidth, kHeight);
  column->setAttribute(Qt::WA_StyledBackground);
  column->setStyleSheet(
      QStringLiteral("#preferenceNavigation{background:%1;border-radius:6px;}").arg(s.surfaceContainer.name()));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(6, 8, 6, 8);
  layout->setSpacing(4);
  const l10n::Text labels[] = {t::pageStyle, t::pageFunction, t::pageCa, t::pageAddIn, t::pageAbout};
  for (int i = 0; i < 5; ++i) {
    auto* button = new QToolButton(column);
    button->setObjectName(QStringLiteral("navigation%1").arg(i));
    button->setText(l10n::tr(labels[i]));
    button->setCheckable(true);
    button->setChecked(pageSelection_[static_cast<std::size_t>(i)]);
    button->setFixedHeight(36);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton{font-size:14px;border:none;border-radius:6px;color:%1;}"
                                         "QToolButton:checked{background:%2;color:%3;}")
                              .arg(s.onSurfaceVariant.name(), s.surfaceContainerHigh.name(), s.primary.name()));
    connect(button, &QToolButton::clicked, this, [this, i] { selectPage(i); });
    navigation_[static_cast<std::size_t>(i)] = button;
    layout->addWidget(button);
  }
  layout->addStretch(1);
  return column;
}

void Preference::selectPage(int index) {
  if (index < 0 || index >= 5) return;
  if (pageSelection_[static_cast<std::size_t>(index)]) {
    // The selected button stays as it is.
    navigation_[static_cast<std::size_t>(index)]->setChecked(true);
    return;
  }
  for (std::size_t i = 0; i < pageSelection_.size(); ++i) {
    pageSelection_[i] = static_cast<int>(i) == index;
    navigation_[i]->setChecked(pageSelection_[i]);
  }
  selectedPage_ = index;
  pages_->setCurrentIndex(index);
}

QWidget* Preference::stylePage() {
  auto* page = new QWidget(pages_);
  page->setObjectName(QStringLiteral("stylePage"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 16, 16, 16);
  column->setSpacing(14);

  auto* languageRow = new QHBoxLayout();
  languageRow->addWidget(fieldLabel(t::language, page));
  auto* language = new QComboBox(page);
  language->setObjectName(QStringLiteral("languageChoice"));
  language->addItem(l10n::tr(t::followSystem), QString());
  language->addItem(l10n::tr(t::chinese), QStringLiteral("zh"));
  language->addItem(l10n::tr(t::english), QStringLiteral("en"));
  const auto& chosen = settings_.language();
  language->setCurrentIndex(!chosen ? 0 : (*chosen == "zh" ? 1 : (*chosen == "en" ? 2 : 0)));
  connect(language, &QComboBox::activated, this, [this, language](int index) {
    QString code = language->itemData(index).toString();
    applyLater([this, code] {
      settings_.language(code.isEmpty() ? std::nullopt : std::optional<std::string>(code.toStdString()));
    });
  });
  languageRow->addWidget(language);
  languageRow->addStretch(1);
  column->addLayout(languageRow);
  column->addWidget(divider(page));

  auto* themeRow = new QHBoxLayout();
  themeRow->addWidget(fieldLabel(t::theme, page));
  auto* mode = new QComboBox(page);
  mode->setObjectName(QStringLiteral("themeModeChoice"));
  mode->addItem(l10n::tr(t::followSystem), static_cast<int>(ThemeMode::system));
  mode->addItem(l10n::tr(t::light), static_cast<int>(ThemeMode::light));
  mode->addItem(l10n::tr(t::dark), static_cast<int>(ThemeMode::dark));
  mode->setCurrentIndex(static_cast<int>(settings_.theme().mode));
  connect(mode, &QComboBox::activated, this, [this, mode](int index) {
    const auto chosen = static_cast<ThemeMode>(mode->itemData(index).toInt());
    applyLater([this, chosen] { settings_.themeMode(chosen); });
  });
  themeRow->addWidget(mode);
  themeRow->addStretch(1);
  column->addLayout(themeRow);
  column->addWidget(divider(page));

  auto* colorRow = new QHBoxLayout();
  colorRow->addWidget(fieldLabel(t::themeColor, page));
  auto* current =
      new QLabel(QString::fromStdString(settings_.themeColorNameUsing(l10n::isZh())) + QLatin1Char(' '), page);
  current->setObjectName(QStringLiteral("currentThemeColor"));
  current->setTextFormat(Qt::PlainText);
  current->setStyleSheet(QStringLiteral("color:%1;font-weight:bold;").arg(QColor(settings_.themeColor()).name()));
  colorRow->addWidget(current);
  colorRow->addStretch(1);
  column->addLayout(colorRow);
  column->addWidget(themeColor());
  column->addStretch(1);
  return page;
}

QWidget* Preference::themeColor() {
  auto* area = new QWidget(pages_);
  area->setObjectName(QStringLiteral("themeSwatches"));
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(2);
  const auto& colors = ThemeModel::colors();
  const Rgb currentColor = settings_.themeColor();
  int i = 0;
  for (const NamedColor& entry : colors) {
    std::string key = entry.key;
    auto* swatch = new Swatch(
        entry, entry.color == currentColor, [this, key] { applyLater([this, key] { settings_.setThemeColor(key); }); },
        area);
    grid->addWidget(swatch, i / 10, i % 10);
    ++i;
  }
  grid->setColumnStretch(10, 1);
  return area;
}

QWidget* Preference::functionPage() {
  const ColorScheme& s = currentTheme().colorScheme;
  auto* page = new QWidget(pages_);
  page->setObjectName(QStringLiteral("functionPage"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 16, 16, 16);
  column->setSpacing(12);

  auto listRow = [page](const l10n::Text& title, const QString& subtitle, const char* subtitleName) {
    auto* row = new QHBoxLayout();
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* heading = new QLabel(l10n::tr(title), page);
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("font-size:13px;"));
    auto* sub = new QLabel(subtitle, page);
    sub->setObjectName(QString::fromLatin1(subtitleName));
    sub->setTextFormat(Qt::PlainText);
    sub->setWordWrap(true);
    sub->setStyleSheet(QStringLiteral("color:grey;font-size:11px;"));
    texts->addWidget(heading);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    return row;
  };

  auto* startupRow = listRow(t::autoStart, l10n::tr(t::autoStartSubtitle), "autoStartSubtitle");
  auto holder = std::make_shared<ValueWrap<bool>>();
  holder->value = startup_;
  auto* toggle = new SwitchWidget(
      std::nullopt, holder, [this](bool on) { setStartup(on); }, 0.6, page);
  toggle->setObjectName(QStringLiteral("startupSwitch"));
  startupRow->addWidget(toggle);
  column->addLayout(startupRow);
  column->addWidget(divider(page));

  auto* folderRow = listRow(t::savingPath, QString::fromStdString(settings_.imageFileSavingPath()), "savingPath");
  auto* pick = widgets::iconButton(page);
  pick->setObjectName(QStringLiteral("selectDirectory"));
  pick->setIcon(lineIcon(LineIcon::folderSpecial, s.onSurface, 20));
  pick->setIconSize(QSize(20, 20));
  pick->setToolTip(l10n::tr(t::selectDirectory));
  connect(pick, &QToolButton::clicked, this, [this] {
    selectDirectory(l10n::tr(t::savingPath), QString::fromStdString(settings_.imageFileSavingPath()));
  });
  auto* separator = new QFrame(page);
  separator->setFixedSize(1, 20);
  separator->setStyleSheet(QStringLiteral("background:%1;").arg(s.outlineVariant.name()));
  auto* openFolder = widgets::iconButton(page);
  openFolder->setObjectName(QStringLiteral("openFolder"));
  openFolder->setIcon(lineIcon(LineIcon::folder, s.primary, 20));
  openFolder->setIconSize(QSize(20, 20));
  openFolder->setToolTip(l10n::join({t::open, t::folder}));
  connect(openFolder, &QToolButton::clicked, this, &Preference::openSaveFolder);
  folderRow->addWidget(pick);
  folderRow->addWidget(separator);
  folderRow->addWidget(openFolder);
  column->addLayout(folderRow);
  column->addStretch(1);
  return page;
}

void Preference::applyLater(std::function<void()> change) {
  // A setter rebuilds every page, the control that asked for it included: it runs once that
  // control's signal or event has returned.
  QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
}

void Preference::setStartup(bool on) {
  startup_ = on;
  Engine* core = &engine_.engine();
  engine_.post([core, on] {
    Configuration& c = core->configuration();
    c.startup = on;
    c.flushConfig();
  });
}

void Preference::selectDirectory(const QString& title, const QString& initial) {
  auto folder = dialogs_.chooseFolder(window(), title, std::filesystem::path(initial.toStdString()));
  if (!folder) return;
  // Pictures and downloads land here later, far from this choice: a folder that takes no file is
  // refused now, and the one in use stays.
  const QString problem = writableFolderProblem(*folder);
  if (!problem.isEmpty()) {
    ConfirmDialogOptions notice;
    notice.title = title;
    notice.content = problem;
    notice.prompt = true;
    showConfirmDialog(window(), notice);
    return;
  }
  settings_.setImageFileSavingPath(folder->string());
}

void Preference::openSaveFolder() {
  // A local path, never read as an address; without a file manager the path is offered instead.
  utils::openFolderOrOffer(window(), seams_, std::filesystem::path(settings_.imageFileSavingPath()));
}

void Preference::show(QWidget* context, EngineHandle& engine, AppConfiguration& settings, DownloadManager& downloads,
                      FileDialogs& dialogs, Seams& seams, std::function<void(Preference*)> opened) {
  QPointer<QWidget> where(context);
  Engine* core = &engine.engine();
  EngineHandle* handle = &engine;
  AppConfiguration* config = &settings;
  DownloadManager* downloader = &downloads;
  FileDialogs* files = &dialogs;
  Seams* outside = &seams;
  engine.post(
      context, [core] { return core->configuration().startup; },
      [where, handle, config, downloader, files, outside, opened](EngineOutcome<bool> outcome) {
        if (!outcome.ok()) return;
        auto* page = new Preference(*handle, *config, *downloader, *files, *outside, outcome.value);
        TitledDialogOptions options;
        options.icon = linePixmap(LineIcon::settings, currentTheme().colorScheme.onSurface, 20);
        options.title = l10n::tr(t::preferences);
        options.titlePixelSize = 14;
        options.barrierDismissible = true;
        auto dialog = showTitledDialog(where, page, options);
        page->setDialog(dialog);
        if (opened) opened(page);
      });
}

}  // namespace lumiqo::ui::shell
