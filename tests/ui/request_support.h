// What the request editor's and body viewer's tests share: a window bus that records the windows
// asked for and answers calls with a handler of the test, messages made from short texts, and a
// fixture with a host window, a recording clipboard and the journal.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "network/http/http_message.h"
#include "support/temp_dir.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/view_workers.h"
#include "ui/windows/window_bus.h"
#include "ui/tool_support.h"
#include "ui/toolbox_support.h"
#include "ui/ui_support.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"

namespace request_test {

using lumiqo::ui::Json;

// New windows come into being when the test says so; calls go to `handler` (none: never answered).
class RecordingBus final : public lumiqo::ui::windows::WindowBus {
 public:
  int windowId() const override { return 1; }
  void setMethodHandler(MethodHandler) override {}
  void invokeMethod(int target, const std::string& method, Json argument, Answer done) override {
    calls.push_back(method);
    if (handler) handler(target, method, std::move(argument), std::move(done));
  }
  void createWindow(Json startObject, WindowCreated done) override {
    started.push_back(std::move(startObject));
    pending.push_back(std::move(done));
  }
  void control(int, Json operation) override { controls.push_back(std::move(operation)); }
  void exist() {
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& done : waiting) done(lumiqo::ui::windows::WindowController(20, this));
  }
  std::function<void(int, const std::string&, Json, Answer)> handler;
  std::vector<std::string> calls;
  std::vector<Json> started, controls;
  std::vector<WindowCreated> pending;
};

inline std::shared_ptr<lumiqo::HttpResponse> response(const std::string& contentType, const std::string& body,
                                                      int status = 200) {
  auto message = std::make_shared<lumiqo::HttpResponse>(lumiqo::HttpStatus::valueOf(status));
  if (!contentType.empty()) message->headers.set("Content-Type", contentType);
  message->body = lumiqo::toBytes(body);
  return message;
}

class ViewTest : public ::testing::Test {
 protected:
  ViewTest() {
    lumiqo::l10n::setActiveLanguage("en");
    lumiqo::ui::testing::journal::redirectForTests((dir / "journal").string());
    tools.seams.setClipboard(std::make_unique<toolbox_test::RecordingClipboard>(clipboard));
    window.resize(1000, 700);
    new QVBoxLayout(&window);
    window.layout()->setContentsMargins(0, 0, 0, 0);
  }
  ~ViewTest() override {
    window.hide();
    // The journal lines still being made land in this test's journal, not in the next one's.
    lumiqo::ui::widgets::orderedViewWorker().waitForDone();
    ui_test::settle();
    lumiqo::ui::testing::journal::redirectForTests("");
    lumiqo::l10n::setActiveLanguage("en");
  }
  template <typename W>
  W* place(W* widget) {
    window.layout()->addWidget(widget);
    window.show();
    ui_test::settle();
    return widget;
  }
  std::vector<Json> journal(const std::string& kind) const {
    std::vector<Json> lines;
    const std::string text = ui_test::readFile(dir / "journal");
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (end > at) {
        Json line = Json::parse(text.substr(at, end - at));
        if (line["kind"] == kind) lines.push_back(line);
      }
      at = end + 1;
    }
    return lines;
  }
  QString toastText() {
    auto* toast = lumiqo::ui::widgets::Toast::shownOn(&window);
    return toast ? toast->text() : QString();
  }

  TempDir dir;
  std::shared_ptr<QString> clipboard = std::make_shared<QString>();
  RecordingBus bus;
  // The editor's window objects; a fixture with an engine lends it to them.
  ui_test::ToolObjects tools{&bus};
  QWidget window;
};

}  // namespace request_test
