// The UI settings of a window, kept in the file "UiConfig" of the settings folder.
//
// The file is one compact JSON object whose keys are written in a fixed order; reals are written
// with a decimal point (1100.0), since the reader takes only reals there. A window loads it once
// (`instance`) and rewrites it whole after every change, keeping the keys it does not know.
// Writes run one at a time on a worker: a flush asked while one runs is run again once it has
// finished, so no change is lost; a failed write is logged and releases the guard; the file is
// replaced atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QFuture>
#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <nlohmann/json.hpp>

namespace lumiqo::ui {

using Json = nlohmann::ordered_json;

// A colour as 0xRRGGBB, opaque (QColor takes it as it is: QColor(rgb)).
using Rgb = std::uint32_t;

enum class ThemeMode { system, light, dark };
std::string_view themeModeName(ThemeMode mode);  // "system", "light", "dark"
// The mode of that name; system for any other text.
ThemeMode themeModeOf(std::string_view name);

struct NamedColor {
  std::string key;     // "Blue"
  std::string zhName;  // "蓝色"
  Rgb color;           // the swatch's primary shade
  bool fullSwatch;     // a family of shades (all but "Yellow")
};

struct ThemeModel {
  ThemeMode mode = ThemeMode::dark;
  bool useMaterial3 = true;
  std::string themeColor = "Blue";

  // The ten named colours in the order of the swatches on the Preferences page.
  static const std::vector<NamedColor>& colors();
  // The entry of a key; nullptr when the name is not a key.
  static const NamedColor* find(std::string_view key);
  // The colour of the stored name, blue when it is not a key.
  Rgb color() const;
  bool isFullSwatch() const;
};

class AppConfiguration : public QObject {
  Q_OBJECT

 public:
  // Settings kept in `file`, with `documents` as the default save folder. Nothing is read yet.
  AppConfiguration(std::filesystem::path file, std::filesystem::path documents, QObject* parent = nullptr);
  ~AppConfiguration() override;

  // The settings of the process's window: the "UiConfig" file of the settings folder, read, with
  // the engine's texts following its language.
  static std::unique_ptr<AppConfiguration> openWindowSettings();

  // From now on the engine's own texts follow this object's language (one object per process
  // does; its destruction hands them back to the system's language).
  void shareLanguageWithEngine();

  // Reads the file; see the notes in the source for what a partial or broken file gives.
  void initConfig();
  // Writes the file from the values of this moment, on a worker; returns at once.
  void flushConfig();
  // Waits for the write in progress and any flush asked meanwhile (used at exit and by tests).
  void finishWrites();
  bool flushing() const { return flushing_; }

  Json toJson() const;
  // What a write puts in the file: toJson() and, after its keys, every key of the loaded file
  // this version does not know (at every level), as it was read, so that going back a version
  // loses no setting; "pipEnabled", "pipIcon" and "bottomNavigation", read but never written,
  // stay as they were too.
  Json storedForm() const;
  const std::filesystem::path& file() const { return file_; }

  // ---- values ----
  bool configChange() const { return configChange_; }
  const std::string& imageFileSavingPath() const { return imageFileSavingPath_; }
  bool imagePreviewer() const { return imagePreviewer_; }
  const ThemeModel& theme() const { return theme_; }
  const std::optional<std::string>& language() const { return language_; }
  bool pipEnabled() const { return pipEnabled_; }
  bool pipIcon() const { return pipIcon_; }
  bool headerExpanded() const { return headerExpanded_; }
  bool bottomNavigation() const { return bottomNavigation_; }
  const std::optional<long long>& memoryCleanupThreshold() const { return memoryCleanupThreshold_; }
  // "bodyLimit" (MiB): the most of a response the request editor receives and of a body the body
  // viewer shows (tools::bodyLimitOf gives the bytes, 64 MiB without it).
  const std::optional<long long>& bodyLimit() const { return bodyLimit_; }
  const std::optional<QSizeF>& windowSize() const { return windowSize_; }
  const std::optional<QPointF>& windowPosition() const { return windowPosition_; }
  double panelRatio() const { return panelRatio_; }

  // The colour of the stored theme colour name (blue when it is not a key).
  Rgb themeColor() const { return theme_.color(); }
  // The Chinese name of a key when `isChinese`, else the key itself (a name that is not a key is
  // shown as it is in both languages).
  static std::string themeColorName(std::string_view name, bool isChinese);
  std::string themeColorNameUsing(bool isChinese) const { return themeColorName(theme_.themeColor, isChinese); }

  // ---- setters that change the look or the language: they act only on a new value, then flip
  // configChange and write the file ----
  void themeMode(ThemeMode mode);
  void language(std::optional<std::string> code);
  // Ignored for a name that is not a key, and when its colour equals the current theme colour.
  void setThemeColor(const std::string& name);
  void setImageFileSavingPath(const std::string& folder);

  // ---- plain stores; the caller writes the file with flushConfig ----
  void setWindowSize(std::optional<QSizeF> size) { windowSize_ = size; }
  void setWindowPosition(std::optional<QPointF> position) { windowPosition_ = position; }
  void setPanelRatio(double ratio) { panelRatio_ = ratio; }

 signals:
  // configChange flipped: the root application rebuilds.
  void configChanged(bool value);
  // A write ended (false: it failed and was logged).
  void flushFinished(bool ok);

 private:
  void flipConfigChange();
  void startWrite();
  void writeEnded(unsigned generation, bool ok);
  void publishLanguage();

  std::filesystem::path file_;
  Json stored_ = Json::object();  // the loaded file's object
  bool configChange_ = false;
  std::filesystem::path defaultSavePath_;
  std::string imageFileSavingPath_;
  bool imagePreviewer_ = false;
  ThemeModel theme_;
  std::optional<std::string> language_;
  bool pipEnabled_ = false;
  bool pipIcon_ = false;
  bool headerExpanded_ = true;
  bool bottomNavigation_ = true;
  std::optional<long long> memoryCleanupThreshold_;
  std::optional<long long> bodyLimit_;
  std::optional<QSizeF> windowSize_;
  std::optional<QPointF> windowPosition_;
  double panelRatio_ = 0.3;
  bool sharesLanguage_ = false;

  bool flushing_ = false;
  bool flushAgain_ = false;
  QFuture<bool> write_;
  unsigned writeGeneration_ = 0;
};

}  // namespace lumiqo::ui
