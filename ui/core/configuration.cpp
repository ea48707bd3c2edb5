#include "ui/core/configuration.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <QtConcurrent/QtConcurrentRun>

#include "base/logger.h"
#include "network/bin/json_fields.h"
#include "network/util/file_util.h"
#include "network/util/write_failures.h"
#include "network/services/localizations.h"
#include "platform/paths.h"

namespace lumiqo::ui {

namespace fs = std::filesystem;

std::string_view themeModeName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light: return "light";
    case ThemeMode::dark: return "dark";
    case ThemeMode::system: break;
  }
  return "system";
}

ThemeMode themeModeOf(std::string_view name) {
  if (name == "light") return ThemeMode::light;
  if (name == "dark") return ThemeMode::dark;
  return ThemeMode::system;
}

const std::vector<NamedColor>& ThemeModel::colors() {
  // The named colours of the Material palette at shade 500; yellow at shade 900.
  static const std::vector<NamedColor> list = {
      {"Blue", "蓝色", 0x2196F3, true},     {"Pink", "粉色", 0xE91E63, true},   {"Red", "红色", 0xF44336, true},
      {"Purple", "深紫色", 0x673AB7, true}, {"Green", "绿色", 0x4CAF50, true},  {"Teal", "青色", 0x009688, true},
      {"Cyan", "蓝绿色", 0x00BCD4, true},   {"Orange", "橙色", 0xFF9800, true}, {"Yellow", "黄色", 0xF57F17, false},
      {"Grey", "灰色", 0x9E9E9E, true},
  };
  return list;
}

const NamedColor* ThemeModel::find(std::string_view key) {
  for (const auto& entry : colors()) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

Rgb ThemeModel::color() const {
  const NamedColor* entry = find(themeColor);
  return entry ? entry->color : colors().front().color;
}

bool ThemeModel::isFullSwatch() const {
  const NamedColor* entry = find(themeColor);
  return entry ? entry->fullSwatch : true;
}

// ---- the engine's view of the chosen language ----

namespace {

std::mutex chosenMutex;
std::optional<std::string> chosenLanguage;

// Reading helpers: a value of another type ends the reading (see initConfig).
struct StopReading : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const Json* present(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}
bool readBool(const Json& map, const char* key, bool fallback) {
  const Json* v = present(map, key);
  if (!v) return fallback;
  if (!v->is_boolean()) throw StopReading(key);
  return v->get<bool>();
}
std::optional<std::string> readText(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw StopReading(key);
  return v->get<std::string>();
}
double readReal(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (!v || !v->is_number_float()) throw StopReading(key);
  return v->get<double>();
}

}  // namespace

AppConfiguration::AppConfiguration(fs::path file, fs::path documents, QObject* parent)
    : QObject(parent), file_(std::move(file)), defaultSavePath_(std::move(documents)) {}

AppConfiguration::~AppConfiguration() {
  if (sharesLanguage_) {
    std::lock_guard<std::mutex> lock(chosenMutex);
    chosenLanguage.reset();
  }
  try {
    finishWrites();
  } catch (const std::exception& e) {
    logWarn("UI settings: the last write did not finish: {}", e.what());
  }
}

std::unique_ptr<AppConfiguration> AppConfiguration::openWindowSettings() {
  auto settings = std::make_unique<AppConfiguration>(platform::settingsDir() / "UiConfig", platform::documentsDir());
  settings->initConfig();
  settings->shareLanguageWithEngine();
  return settings;
}

void AppConfiguration::shareLanguageWithEngine() {
  sharesLanguage_ = true;
  publishLanguage();
  Localizations::setChosenLanguage([]() -> std::optional<std::string> {
    std::lock_guard<std::mutex> lock(chosenMutex);
    return chosenLanguage;
  });
}

void AppConfiguration::publishLanguage() {
  if (!sharesLanguage_) return;
  std::lock_guard<std::mutex> lock(chosenMutex);
  chosenLanguage = language_;
}

// Reads the keys in the file's order, each replacing the value in memory. A value of the wrong
// type (a whole number where a real belongs, text that is not JSON, a root that is not an object)
// ends the reading there without a message: what was read stays, the rest keeps its value from
// creation. A missing or empty file leaves the creation values (dark mode); "{}" gives defaults
// for every key, so the mode follows the system.
void AppConfiguration::initConfig() {
  imageFileSavingPath_ = defaultSavePath_.string();
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  auto text = files::readText(file_);
  if (!text) {
    logWarn("UI settings: {} cannot be read; the defaults are used", file_.string());
    return;
  }
  if (text->empty()) return;
  Json map;
  try {
    map = Json::parse(*text);
  } catch (const std::exception&) {
    return;
  }
  if (!map.is_object()) return;
  stored_ = map;
  try {
    ThemeModel theme;
    theme.mode = themeModeOf(readText(map, "mode").value_or("system"));
    theme.useMaterial3 = readBool(map, "useMaterial3", true);
    theme_ = theme;
    theme_.themeColor = readText(map, "themeColor").value_or("Blue");
    imagePreviewer_ = readBool(map, "imagePreviewer", false);
    imageFileSavingPath_ = readText(map, "imageFileSavingPath").value_or(defaultSavePath_.string());
    language_ = readText(map, "language");
    pipEnabled_ = readBool(map, "pipEnabled", true);
    pipIcon_ = readBool(map, "pipIcon", false);
    headerExpanded_ = readBool(map, "headerExpanded", true);
    bottomNavigation_ = readBool(map, "bottomNavigation", true);
    if (const Json* v = present(map, "memoryCleanupThreshold")) {
      if (!v->is_number_integer()) throw StopReading("memoryCleanupThreshold");
      memoryCleanupThreshold_ = v->get<long long>();
    } else {
      memoryCleanupThreshold_.reset();
    }
    if (const Json* v = present(map, "windowSize")) {
      if (!v->is_object()) throw StopReading("windowSize");
      double width = readReal(*v, "width");
      double height = readReal(*v, "height");
      windowSize_ = QSizeF(width, height);
    } else {
      windowSize_.reset();
    }
    if (const Json* v = present(map, "windowPosition")) {
      if (!v->is_object()) throw StopReading("windowPosition");
      double dx = readReal(*v, "dx");
      double dy = readReal(*v, "dy");
      windowPosition_ = QPointF(dx, dy);
    } else {
      windowPosition_.reset();
    }
    if (present(map, "panelRatio")) panelRatio_ = readReal(map, "panelRatio");
    bodyLimit_.reset();
    if (const Json* v = present(map, "bodyLimit")) {
      if (!v->is_number_integer()) throw StopReading("bodyLimit");
      bodyLimit_ = v->get<long long>();
    }
  } catch (const StopReading&) {
  } catch (const Json::exception&) {
  }
}

Json AppConfiguration::toJson() const {
  Json json = Json::object();
  json["mode"] = std::string(themeModeName(theme_.mode));
  json["themeColor"] = theme_.themeColor;
  json["useMaterial3"] = theme_.useMaterial3;
  json["imagePreviewer"] = imagePreviewer_;
  json["imageFileSavingPath"] = imageFileSavingPath_;
  json["language"] = language_ ? Json(*language_) : Json(nullptr);
  json["headerExpanded"] = headerExpanded_;
  if (memoryCleanupThreshold_) json["memoryCleanupThreshold"] = *memoryCleanupThreshold_;
  if (windowSize_) {
    json["windowSize"] = Json{{"width", windowSize_->width()}, {"height", windowSize_->height()}};
  } else {
    json["windowSize"] = nullptr;
  }
  if (windowPosition_) {
    json["windowPosition"] = Json{{"dx", windowPosition_->x()}, {"dy", windowPosition_->y()}};
  } else {
    json["windowPosition"] = nullptr;
  }
  json["panelRatio"] = panelRatio_;
  if (bodyLimit_) json["bodyLimit"] = *bodyLimit_;
  return json;
}

Json AppConfiguration::storedForm() const {
  Json json = toJson();
  json_fields::keepUnknownKeys(json, stored_);
  return json;
}

// ---- writes ----

void AppConfiguration::flushConfig() {
  if (flushing_) {
    flushAgain_ = true;
    return;
  }
  startWrite();
}

void AppConfiguration::startWrite() {
  flushing_ = true;
  flushAgain_ = false;
  fs::path path = file_;
  std::string text = storedForm().dump(-1, ' ', false, Json::error_handler_t::replace);
  write_ = QtConcurrent::run([path, text]() {
    try {
      files::writeAtomic(path, text);
      write_failures::succeeded(write_failures::Cause::settings);
      return true;
    } catch (const std::exception& e) {
      logWarn("UI settings could not be written to {}: {}", path.string(), e.what());
      write_failures::failed(write_failures::Cause::settings, path, e);
      return false;
    }
  });
  const unsigned generation = ++writeGeneration_;
  // Runs on the UI thread; when finishWrites waits, possibly inside that wait.
  write_.then(this, [this, generation](bool ok) { writeEnded(generation, ok); });
}

void AppConfiguration::writeEnded(unsigned generation, bool ok) {
  // Each write ends once, whoever sees its end first.
  if (!flushing_ || generation != writeGeneration_) return;
  ++writeGeneration_;
  flushing_ = false;
  Q_EMIT flushFinished(ok);
  if (flushAgain_) startWrite();
}

void AppConfiguration::finishWrites() {
  while (flushing_) {
    QFuture<bool> current = write_;
    const unsigned generation = writeGeneration_;
    current.waitForFinished();
    bool ok = current.resultCount() > 0 && current.result();
    writeEnded(generation, ok);
  }
}

// ---- setters ----

void AppConfiguration::flipConfigChange() {
  configChange_ = !configChange_;
  Q_EMIT configChanged(configChange_);
}

void AppConfiguration::themeMode(ThemeMode mode) {
  if (theme_.mode == mode) return;
  theme_.mode = mode;
  flipConfigChange();
  flushConfig();
}

void AppConfiguration::language(std::optional<std::string> code) {
  if (language_ == code) return;
  language_ = std::move(code);
  publishLanguage();
  flipConfigChange();
  flushConfig();
}

void AppConfiguration::setThemeColor(const std::string& name) {
  const NamedColor* entry = ThemeModel::find(name);
  if (!entry || entry->color == theme_.color()) return;
  theme_.themeColor = name;
  flipConfigChange();
  flushConfig();
}

void AppConfiguration::setImageFileSavingPath(const std::string& folder) {
  if (imageFileSavingPath_ == folder) return;
  imageFileSavingPath_ = folder;
  flipConfigChange();
  flushConfig();
}

std::string AppConfiguration::themeColorName(std::string_view name, bool isChinese) {
  const NamedColor* entry = ThemeModel::find(name);
  if (isChinese && entry) return entry->zhName;
  return std::string(name);
}

}  // namespace lumiqo::ui
