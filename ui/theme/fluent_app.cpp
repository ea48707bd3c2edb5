#include "ui/theme/fluent_app.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <QApplication>
#include <QFontDatabase>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "base/logger.h"
#include "l10n/app_localizations.h"
#include "ui/theme/contrast.h"
#include "ui/widgets/focus_ring.h"

namespace lumiqo::ui::theme {

namespace {

ThemeData& currentSlot() {
  static ThemeData theme = FluentApp::theme(Brightness::dark, AppConfiguration("", ""));
  return theme;
}

// The platform's own palette, taken before the first theme replaces it: it tells the system's
// brightness for "follow system".
QPalette& platformPalette() {
  static QPalette palette = QGuiApplication::palette();
  return palette;
}

QString rgba(const QColor& c, double alpha = 1.0) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha, 0, 'f', 3);
}

// Material grey 850 and 800.
const QColor kGrey850(0x30, 0x30, 0x30);
const QColor kGrey800(0x42, 0x42, 0x42);

}  // namespace

// ---- fonts ----

QStringList SystemChineseFont::fontFamilyFallback() {
  return {QStringLiteral("system-font"), QStringLiteral("sans-serif"), QStringLiteral("Microsoft YaHei")};
}

QStringList SystemChineseFont::families() {
  QStringList list;
  QString base = QGuiApplication::font().family();
  if (!base.isEmpty()) list << base;
#ifndef _WIN32
  // The theme's font rarely has Chinese glyphs: name an installed Chinese family explicitly, the
  // common ones first, else any family that covers Simplified Chinese.
  const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  QString chinese;
  for (const char* preferred :
       {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", "Droid Sans Fallback"}) {
    if (families.contains(QString::fromLatin1(preferred))) {
      chinese = QString::fromLatin1(preferred);
      break;
    }
  }
  if (chinese.isEmpty() && !families.isEmpty()) chinese = families.front();
  if (!chinese.isEmpty() && !list.contains(chinese)) list << chinese;
#endif
  for (const QString& family : fontFamilyFallback()) {
    if (!list.contains(family)) list << family;
  }
  return list;
}

QFont SystemChineseFont::textTheme() {
  QFont font = QGuiApplication::font();
  font.setFamilies(families());
  font.setPixelSize(14);
  return font;
}

// ---- theme ----

ThemeData FluentApp::theme(Brightness brightness, const AppConfiguration& appConfiguration) {
  const ThemeModel& model = appConfiguration.theme();
  const QColor seed(model.color());
  ThemeData theme;
  theme.brightness = brightness;
  theme.useMaterial3 = model.useMaterial3;

  ColorScheme::Overrides overrides;
  if (brightness == Brightness::dark) {
    overrides.surface = kGrey850;
    overrides.surfaceContainer = kGrey800;
    overrides.surfaceTint = kGrey800;
  } else {
    overrides.surface = QColor(Qt::white);
    overrides.surfaceContainer = QColor(Qt::white);
    overrides.surfaceTint = QColor(Qt::white);
  }
  if (model.isFullSwatch()) {
    theme.explicitSecondary = seed;  // the swatch's shade 500
  } else if (!model.useMaterial3) {
    theme.explicitSecondary = seed;
  }
  overrides.secondary = theme.explicitSecondary;
  theme.colorScheme = ColorScheme::fromSeed(seed, brightness, overrides);
  theme.font = SystemChineseFont::textTheme();
  return theme;
}

Brightness FluentApp::brightnessOf(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light: return Brightness::light;
    case ThemeMode::dark: return Brightness::dark;
    case ThemeMode::system: break;
  }
  return platformPalette().color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

QPalette ThemeData::palette() const {
  const ColorScheme& s = colorScheme;
  QPalette p;
  p.setColor(QPalette::Window, s.surface);
  p.setColor(QPalette::WindowText, s.onSurface);
  p.setColor(QPalette::Base, s.surfaceContainer);
  p.setColor(QPalette::AlternateBase, s.surfaceContainerHigh);
  p.setColor(QPalette::Text, s.onSurface);
  p.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
  p.setColor(QPalette::Button, s.surfaceContainer);
  p.setColor(QPalette::ButtonText, s.onSurface);
  p.setColor(QPalette::BrightText, s.error);
  p.setColor(QPalette::Highlight, s.primary);
  p.setColor(QPalette::HighlightedText, s.onPrimary);
  p.setColor(QPalette::Link, s.primary);
  p.setColor(QPalette::ToolTipBase, s.surfaceContainerHigh);
  p.setColor(QPalette::ToolTipText, s.onSurface);
  p.setColor(QPalette::Light, s.surfaceContainerHigh);
  p.setColor(QPalette::Midlight, s.outlineVariant);
  p.setColor(QPalette::Mid, s.outline);
  p.setColor(QPalette::Dark, s.outlineVariant);
  p.setColor(QPalette::Shadow, QColor(0, 0, 0));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    QColor disabled = s.onSurface;
    disabled.setAlphaF(0.38f);
    p.setColor(QPalette::Disabled, role, disabled);
  }
  return p;
}

QString ThemeData::styleSheet() const {
  const ColorScheme& s = colorScheme;
  QString sheet;
  // Icon buttons: small text, flat, a transparent border of width 1 and square corners.
  sheet += QStringLiteral(
               "QToolButton{font-size:%1px;border:1px solid transparent;border-radius:0px;padding:4px;"
               "background:transparent;color:%2;}"
               "QToolButton:hover{background:%3;}QToolButton:pressed{background:%4;}")
               .arg(iconButtonFontSize)
               .arg(rgba(s.onSurface), rgba(s.onSurface, 0.08), rgba(s.onSurface, 0.12));
  // Text buttons (dialog actions) in the primary colour; filled buttons on the primary colour.
  sheet += QStringLiteral(
               "QPushButton[role=\"text\"]{color:%1;background:transparent;border:none;border-radius:18px;"
               "padding:8px 14px;font-weight:500;}"
               "QPushButton[role=\"text\"]:hover{background:%2;}QPushButton[role=\"text\"]:pressed{background:%3;}"
               "QPushButton[role=\"text\"]:focus{background:%2;outline:none;}")
               .arg(rgba(s.primary), rgba(s.primary, 0.08), rgba(s.primary, 0.14));
  const FilledColors filled = filledColors(s.primary);
  sheet += QStringLiteral(
               "QPushButton[role=\"filled\"]{color:%1;background:%2;border:none;border-radius:18px;padding:8px 18px;}"
               "QPushButton[role=\"filled\"]:hover{background:%3;}")
               .arg(rgba(filled.text), rgba(filled.fill), rgba(filled.hover));
  sheet += QStringLiteral("QToolTip{color:%1;background:%2;border:1px solid %3;padding:4px;}")
               .arg(rgba(s.onSurface), rgba(s.surfaceContainerHigh), rgba(s.outlineVariant));
  return sheet;
}

const ThemeData& currentTheme() { return currentSlot(); }

// ---- root ----

FluentApp::FluentApp(std::shared_ptr<Screen> home, AppConfiguration& appConfiguration, QObject* parent)
    : QObject(parent), home_(std::move(home)), config_(appConfiguration) {
  connect(&config_, &AppConfiguration::configChanged, this, [this](bool) { build(); });
}

FluentApp::~FluentApp() {
  if (root_) delete root_.data();
}

void FluentApp::start(Qt::WindowFlags rootFlags) {
  platformPalette();  // taken before the first theme is applied
  widgets::FocusRing::install();
  if (!root_) {
    auto* root = new QWidget(nullptr, rootFlags);
    root->setObjectName(QString::fromLatin1(kRootName));
    root->setWindowTitle(QString::fromLatin1(kTitle));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    root_ = root;
  }
  build();
}

void FluentApp::useQtTexts(const QString& locale) {
  // Qt's own dialogs (the folder chooser, the standard buttons) speak the active language too:
  // their texts come from Qt's translations, which English needs none of.
  static QTranslator* installed = nullptr;
  static QString installedLocale;
  if (locale == installedLocale) return;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  installedLocale = locale;
  if (locale.isEmpty()) return;
  auto* translator = new QTranslator(qApp);
  if (!translator->load(QStringLiteral("qtbase_") + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    logInfo("Qt's texts in {} are not installed (qt6-translations-l10n)", locale.toStdString());
    delete translator;
    return;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
}

void FluentApp::build() {
  if (!root_) return;
  l10n::setActiveLanguage(l10n::resolveLanguage(config_.language(), l10n::systemLocales()));
  useQtTexts(l10n::isZh() ? QStringLiteral("zh_CN") : QString());

  static bool styled = false;
  if (!styled) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    styled = true;
  }
  current_ = theme(brightnessOf(config_.theme().mode), config_);
  currentSlot() = current_;
  QApplication::setPalette(current_.palette());
  QApplication::setFont(current_.font);
  qApp->setStyleSheet(current_.styleSheet());
  root_->setWindowTitle(QString::fromLatin1(kTitle));

  // The home screen is made anew; its state lives in the Screen. Overlays (dialogs, toasts) are
  // children of the root beside the content and stay.
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  QWidget* content = home_->build(root_);
  content->setParent(root_);
  static_cast<QVBoxLayout*>(root_->layout())->addWidget(content);
  content->show();
  content->lower();
  content_ = content;
  Q_EMIT rebuilt();
}

}  // namespace lumiqo::ui::theme
