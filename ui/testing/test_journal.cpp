#include "ui/testing/test_journal.h"

#include <cstdlib>
#include <mutex>
#include <memory>
#include <optional>

#include <QFile>

#include "base/logger.h"

namespace lumiqo::ui::testing::journal {

namespace {

struct Sink {
  std::mutex mutex;
  std::optional<std::string> path;  // nothing: not yet read from the environment
  std::unique_ptr<QFile> file;
};

Sink& sink() {
  static Sink s;
  return s;
}

// The journal's file, read from the environment at the first use. Called with the mutex held.
const std::string& pathLocked(Sink& s) {
  if (!s.path) {
    const char* value = std::getenv("LUMIQO_TEST_JOURNAL");
    s.path = value ? std::string(value) : std::string();
  }
  return *s.path;
}

}  // namespace

bool enabled() {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  return !pathLocked(s).empty();
}

void record(const Json& line) {
  if (!line.is_object() || line.empty() || line.begin().key() != "kind") return;
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::string& path = pathLocked(s);
  if (path.empty()) return;
  if (!s.file) {
    auto file = std::make_unique<QFile>(QString::fromStdString(path));
    // Appending without a buffer: each line is one write, so the lines of several processes
    // never interleave.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
      logWarn("the test journal {} cannot be opened", path);
      return;
    }
    s.file = std::move(file);
  }
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  text.push_back('\n');
  if (s.file->write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    logWarn("the test journal {} cannot be written", path);
  }
}

void window(int id, const std::string& screen, const std::string& title, int x, int y, int w, int h) {
  Json line = Json::object();
  line["kind"] = "window";
  line["id"] = id;
  line["screen"] = screen;
  line["title"] = title;
  line["x"] = x;
  line["y"] = y;
  line["w"] = w;
  line["h"] = h;
  record(line);
}

void toast(const std::string& text, int ms) {
  Json line = Json::object();
  line["kind"] = "toast";
  line["text"] = text;
  line["ms"] = ms;
  record(line);
}

void dialog(const std::string& title, const std::string& text, bool open) {
  Json line = Json::object();
  line["kind"] = "dialog";
  line["title"] = title;
  line["text"] = text;
  line["open"] = open;
  record(line);
}

void exit(int code) {
  Json line = Json::object();
  line["kind"] = "exit";
  line["code"] = code;
  record(line);
}

void redirectForTests(const std::string& path) {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.file.reset();
  s.path = path;
}

}  // namespace lumiqo::ui::testing::journal
