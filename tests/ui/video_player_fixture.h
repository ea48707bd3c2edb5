// What the video player's tests share: a player in a window over recording seams, its hooks
// and engines (Player), and the same over a live stream for the recording cases (Recording).
#pragma once

#include "ui/shell/player/video_player.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/toast.h"
#include "ui/core/configuration.h"
#include "ui/http_test_server.h"
#include "ui/media_test_support.h"
#include "ui/player_test_support.h"
#include "ui/ui_support.h"
#include "ui/shell/capture/player_hooks.h"
#include "ui/shell/player/video_player_view.h"
#include "ui/testing/test_journal.h"

namespace video_player_test {

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;
using media_test::text;

class RecordingClipboard final : public Clipboard {
 public:
  explicit RecordingClipboard(std::shared_ptr<QString> copied) : copied_(std::move(copied)) {}
  QString text() override { return *copied_; }
  void setText(const QString& text) override { *copied_ = text; }

 private:
  std::shared_ptr<QString> copied_;
};

inline RequestPtr mediaRequest(const QString& url, const std::string& contentType = "video/mp4") {
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, url.toStdString());
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  response->headers.setContentType(contentType);
  response->request = request;
  request->response = response;
  return request;
}

inline QByteArray referer(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (name.toLower() == "referer") return value;
  }
  return {};
}

class Player : public ::testing::Test {
 protected:
  Player() : seams(dir.path()), settings(dir / "settings" / "UiConfig", dir / "documents") {
    journal::redirectForTests((dir / "journal.jsonl").string());
    fs::create_directories(dir / "save");
    settings.initConfig();
    settings.setImageFileSavingPath((dir / "save").string());
    seams->setClipboard(std::make_unique<RecordingClipboard>(copied));
    window.resize(1000, 700);
    window.show();
    handle.setOnButtonClickCallBack([this](bool value) { buttonClicks.push_back(value); });
    state = std::make_unique<VideoPlayerState>(handle, player.services(), &window, settings);
  }
  ~Player() override {
    player.ffmpeg.stopAll(std::chrono::seconds(5));
    state.reset();
    settings.finishWrites();
    journal::redirectForTests("");
    l10n::setActiveLanguage("en");
  }

  player_test::FakeMediaEngine& engine() { return *engines.last(); }
  QString savePath(const std::string& name) const { return QString::fromStdString((dir / "save" / name).string()); }

  std::vector<journal::Json> journalLines(const std::string& kind) {
    std::vector<journal::Json> lines;
    std::istringstream in(ui_test::readFile(dir / "journal.jsonl"));
    for (std::string line; std::getline(in, line);) {
      auto json = journal::Json::parse(line);
      if (json["kind"] == kind) lines.push_back(json);
    }
    return lines;
  }
  bool dialogOpened(const std::string& title) {
    for (const auto& line : journalLines("dialog")) {
      if (line["title"] == title && line["open"] == true) return true;
    }
    return false;
  }
  int addInDialogs() {
    int n = 0;
    for (const auto& line : journalLines("dialog")) n += line["title"] == "FFmpeg Add-in" && line["open"] == true;
    return n;
  }
  void closeDialogs() {
    for (ModalDialog* dialog : ModalDialog::openOn(&window)) dialog->finish(std::nullopt);
    ui_test::settle();
  }
  QString toastText() { return Toast::shownOn(&window) ? Toast::shownOn(&window)->text() : QString(); }
  // Opens the download dialog through the Download button.
  ModalDialog* openDownloadDialog() {
    state->onClick();
    EXPECT_TRUE(ui_test::waitUntil([&] { return state->downloadDialog() != nullptr; }));
    return state->downloadDialog();
  }
  static QPushButton* button(ModalDialog* dialog, const char* name) {
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
  }

  TempDir dir;
  media_test::MediaSeams seams;
  AppConfiguration settings;
  player_test::PlayerObjects player{&seams.seams()};
  player_test::FakeEngines engines;
  std::shared_ptr<QString> copied = std::make_shared<QString>();
  QWidget window;
  VideoPlayer handle{capturePlayerHooks()};
  std::vector<bool> buttonClicks;
  std::unique_ptr<VideoPlayerState> state;
};

class Recording : public Player {
 protected:
  void SetUp() override {
    seams->setProgramVerifier(std::make_unique<player_test::Verdicts>(true));
    live = QStringLiteral("http://pull-flv.test/stage/stream/room.flv");
    handle.change(mediaRequest(live, "video/x-flv"), QString(), QString());
  }
  fs::path recFolder() const { return dir / "save" / "Rec"; }
  // The stand-in program has started: it has written down its arguments.
  bool programStarted() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(recFolder(), ec)) {
      if (entry.path().extension() == ".args") return true;
    }
    return false;
  }
  QString live;
};

}  // namespace video_player_test
