#include "ui/testing/test_actions.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTabBar>

#include "base/logger.h"
#include "ui/app/multi_window.h"
#include "ui/windows/window_bus.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::testing::test_actions {

using namespace windows;

namespace {

struct Registration {
  QPointer<QObject> context;
  std::string name;
  Handler handler;
};

std::vector<Registration>& registry() {
  static std::vector<Registration> list;
  return list;
}

const Handler* handlerOf(const std::string& name) {
  auto& list = registry();
  std::erase_if(list, [](const Registration& r) { return !r.context; });
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->name == name) return &it->handler;
  }
  return nullptr;
}

const char* kEnglishLabels = "lumiqoEnglishTabLabels";

}  // namespace

void registerAction(QObject* context, std::string name, Handler handler) {
  registry().push_back({context, std::move(name), std::move(handler)});
}

void registerSimpleAction(QObject* context, std::string name, std::function<void(const Json& action)> run) {
  registerAction(context, std::move(name), [run = std::move(run)](const Json& action, Done done) {
    try {
      run(action);
    } catch (const std::exception& e) {
      done(std::string(e.what()));
      return;
    }
    done(std::nullopt);
  });
}

void setEnglishTabLabels(QTabBar* bar, const QStringList& labels) { bar->setProperty(kEnglishLabels, labels); }

Runner::Runner(QString file, QWidget* window, WindowBus* bus, QObject* parent)
    : QObject(parent), file_(std::move(file)), window_(window), bus_(bus) {
  poll_.setInterval(kPoll);
  connect(&poll_, &QTimer::timeout, this, &Runner::poll);
}

void Runner::start() {
  poll_.start();
  poll();
}

void Runner::poll() {
  QFile file(file_);
  if (!file.open(QIODevice::ReadOnly)) return;
  if (file.size() < offset_) offset_ = 0;  // replaced by a shorter file: read it anew
  if (!file.seek(offset_)) return;
  QByteArray more = file.readAll();
  offset_ += more.size();
  partial_.append(more.constData(), static_cast<std::size_t>(more.size()));
  std::size_t end;
  while ((end = partial_.find('\n')) != std::string::npos) {
    std::string line = partial_.substr(0, end);
    partial_.erase(0, end + 1);
    if (line.find_first_not_of(" \t\r") != std::string::npos) lines_.push_back(std::move(line));
  }
  if (!running_) runNext();
}

void Runner::runNext() {
  if (lines_.empty()) {
    running_ = false;
    return;
  }
  running_ = true;
  std::string text = std::move(lines_.front());
  lines_.pop_front();
  Json action = Json::parse(text, nullptr, false);
  QPointer<Runner> self(this);
  auto once = std::make_shared<bool>(false);
  Done done = [self, once, action, text](std::optional<std::string> failure) {
    if (*once) return;
    *once = true;
    Json line = Json::object();
    line["kind"] = "action";
    line["action"] = action.is_discarded() ? Json(text) : action;
    line["ok"] = !failure;
    if (failure) {
      line["error"] = *failure;
      logWarn("test action {} failed: {}", text, *failure);
    }
    journal::record(line);
    if (!self) return;
    ++self->finished_;
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          if (self) self->runNext();
        },
        Qt::QueuedConnection);
  };
  if (action.is_discarded() || !action.is_object()) {
    done(std::string("not a JSON object"));
    return;
  }
  try {
    run(action, done);
  } catch (const std::exception& e) {
    done(std::string(e.what()));
  }
}

namespace {

// The longest stand-still of this process's UI loop since the probe (re)started: a short timer
// and the longest gap between two of its runs.
class StallProbe : public QObject {
 public:
  void start() {
    longest_ = 0;
    clock_.start();
    if (!timer_.isActive()) {
      timer_.setInterval(5);
      connect(&timer_, &QTimer::timeout, this, [this] { longest_ = std::max(longest_, clock_.restart()); });
      timer_.start();
    }
  }
  qint64 longest() const { return clock_.isValid() ? std::max(longest_, clock_.elapsed()) : -1; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
};

StallProbe& stallProbe() {
  static StallProbe* probe = new StallProbe();
  return *probe;
}

}  // namespace

void Runner::run(const Json& action, Done done) {
  if (auto it = action.find("invoke"); it != action.end()) {
    WindowBus* bus = bus_;
    if (!bus) return done(std::string("no window messages"));
    auto method = action.find("method");
    if (!it->is_number_integer() || method == action.end() || !method->is_string()) {
      return done(std::string("\"invoke\" needs a window id and a method"));
    }
    auto argument = action.find("argument");
    bus->invokeMethod(it->get<int>(), method->get<std::string>(), argument != action.end() ? *argument : Json(),
                      [](std::exception_ptr, Json) {});
    return done(std::nullopt);
  }
  if (auto it = action.find("open"); it != action.end()) {
    if (*it != "console") return done(std::string("no window ") + it->dump() + " to open");
    if (bus_)
      multi_window::openScriptConsoleWindow(*bus_, window_.data());
    else
      logWarn("no window messages: the ScriptConsoleWidget window cannot be opened");
    return done(std::nullopt);
  }
  if (auto it = action.find("key"); it != action.end()) {
    QKeySequence sequence =
        it->is_string() ? QKeySequence(QString::fromStdString(it->get<std::string>()), QKeySequence::PortableText)
                        : QKeySequence();
    if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown) return done(std::string("no key ") + it->dump());
    QKeyCombination combination = sequence[0];
    QWidget* receiver = QApplication::focusWidget();
    if (!receiver || (window_ && receiver->window() != window_->window())) receiver = window_.data();
    if (!receiver) return done(std::string("the window is gone"));
    QPointer<QWidget> target(receiver);
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
    QCoreApplication::sendEvent(receiver, &press);
    if (target) {
      QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers());
      QCoreApplication::sendEvent(target.data(), &release);
    }
    return done(std::nullopt);
  }
  if (auto it = action.find("wait"); it != action.end()) {
    if (!it->is_number() || it->get<double>() < 0) return done(std::string("\"wait\" needs milliseconds"));
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(it->get<double>())), this,
                       [done] { done(std::nullopt); });
    return;
  }
  if (auto it = action.find("do"); it != action.end()) {
    if (!it->is_string()) return done(std::string("\"do\" needs a name"));
    const std::string name = it->get<std::string>();
    if (const Handler* handler = handlerOf(name)) {
      Handler run = *handler;  // a handler may register others
      return run(action, done);
    }
    if (name == "tab") return pickTab(action, done);
    if (name == "stallProbe") {
      stallProbe().start();
      return done(std::nullopt);
    }
    if (name == "stall") {
      journal::record(Json{{"kind", "stall"}, {"longestMs", stallProbe().longest()}});
      return done(std::nullopt);
    }
    return done("no action \"" + name + "\" on this screen");
  }
  done(std::string("unknown action"));
}

void Runner::pickTab(const Json& action, const Done& done) {
  if (!window_) return done(std::string("the window is gone"));
  QTabBar* bar = nullptr;
  for (QTabBar* candidate : window_->findChildren<QTabBar*>()) {
    if (candidate->isVisible()) {
      bar = candidate;
      break;
    }
  }
  if (!bar) return done(std::string("the screen has no tabs"));
  int index = -1;
  if (auto it = action.find("index"); it != action.end() && it->is_number_integer()) {
    index = it->get<int>();
  } else if (auto name = action.find("name"); name != action.end() && name->is_string()) {
    const QString wanted = QString::fromStdString(name->get<std::string>());
    const QStringList english = bar->property(kEnglishLabels).toStringList();
    for (int i = 0; i < bar->count(); ++i) {
      QString label = i < english.size() ? english[i] : bar->tabText(i);
      if (label.remove(QLatin1Char('&')) == wanted) {
        index = i;
        break;
      }
    }
    if (index < 0) return done("no tab \"" + name->get<std::string>() + "\"");
  } else {
    return done(std::string("\"tab\" needs an index or a name"));
  }
  if (index < 0 || index >= bar->count()) return done("no tab " + std::to_string(index));
  bar->setCurrentIndex(index);
  done(std::nullopt);
}

void startFromEnvironment(QWidget* window, WindowBus* bus) {
  static bool started = false;
  if (started) return;
  QByteArray file = qgetenv("LUMIQO_TEST_ACTIONS");
  if (file.isEmpty()) return;
  started = true;
  auto* runner = new Runner(QString::fromLocal8Bit(file), window, bus, QCoreApplication::instance());
  runner->start();
}

}  // namespace lumiqo::ui::testing::test_actions
