// The root application of every window: it turns the UI settings into the running window (theme,
// language, fonts) around the window's home screen, and rebuilds all of it whenever the settings'
// change notifier flips. The root widget stays the same object, so dialogs open on it survive a
// rebuild and are re-themed with everything else.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "ui/core/configuration.h"
#include "ui/theme/color_scheme.h"

namespace lumiqo::ui::theme {

// A screen keeps its state across rebuilds; build() makes its widgets anew each time.
class Screen {
 public:
  virtual ~Screen() = default;
  // The start object's "name" for a tool window, "Main" for the main window, "" for none.
  virtual std::string name() const = 0;
  virtual QWidget* build(QWidget* parent) = 0;
};

// The font families of the theme's text: the families tried for characters the main font lacks.
struct SystemChineseFont {
  // In this order: "system-font", "sans-serif", "Microsoft YaHei".
  static QStringList fontFamilyFallback();
  // The families a text style carries: the application's font, a Chinese family installed on this
  // system (Linux), then the fallback list.
  static QStringList families();
  // The dense text scale's body font with those families.
  static QFont textTheme();
};

struct ThemeData {
  Brightness brightness = Brightness::dark;
  bool useMaterial3 = true;
  ColorScheme colorScheme;
  // The secondary colour given to the scheme, if any (generated otherwise).
  std::optional<QColor> explicitSecondary;
  QFont font;
  int dialogRadius = 10;
  int iconButtonFontSize = 12;

  QPalette palette() const;
  QString styleSheet() const;
};

class FluentApp : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Lumiqo";
  // The object name of the root window.
  static constexpr const char* kRootName = "root";

  FluentApp(std::shared_ptr<Screen> home, AppConfiguration& appConfiguration, QObject* parent = nullptr);
  ~FluentApp() override;

  // Makes the root window with `rootFlags` and builds it; showing it is the caller's (the window
  // manager's). Flags given here rather than set on the built window spare it a restyle of all
  // its content.
  void start(Qt::WindowFlags rootFlags = {});
  // Applies the settings and builds the home screen anew.
  void build();

  // The theme for a brightness from the settings' colour and material-3 flag.
  static ThemeData theme(Brightness brightness, const AppConfiguration& appConfiguration);
  // The brightness the settings' mode gives now (the system's for "follow system").
  static Brightness brightnessOf(ThemeMode mode);
  // The theme in force (after the last build).
  const ThemeData& currentTheme() const { return current_; }

  QWidget* root() const { return root_.data(); }
  Screen& home() const { return *home_; }
  AppConfiguration& appConfiguration() const { return config_; }

 signals:
  void rebuilt();

 private:
  // Installs Qt's own translations for `locale` ("": none, English).
  static void useQtTexts(const QString& locale);
  std::shared_ptr<Screen> home_;
  AppConfiguration& config_;
  QPointer<QWidget> root_;
  QPointer<QWidget> content_;
  ThemeData current_;
};

// The theme of the running root application, for controls that paint themselves.
const ThemeData& currentTheme();
// Its status colours (ok, error, warning, off...).
inline const StatusColors& statusColors() { return currentTheme().colorScheme.status; }

}  // namespace lumiqo::ui::theme
