#include "ui/app/single_main_window.h"

#include <iostream>

#include <QPointer>
#include <QWidget>

#include "base/logger.h"
#include "ui/testing/test_journal.h"
#include "ui/windows/hub_client.h"
#include "ui/windows/window_session.h"

namespace lumiqo::ui::windows {

bool raiseRunningMainWindow(const Folders& folders, std::chrono::milliseconds limit) {
  // The token file names the hub of the main window that wrote it; without one there is none.
  const std::string token = window_session::takeToken(folders.settings);
  const QString server = window_session::takeServerName(folders);
  if (token.empty() || server.isEmpty()) return false;
  WindowHubClient client;
  WindowHubClient::Hello hello;
  hello.screen = window_session::kMainScreen;
  const WindowHubClient::JoinResult joined = client.join(server, token, hello, limit);
  switch (joined.state) {
    case WindowHubClient::Joined::alreadyOpen:
      std::cerr << "Lumiqo: the main window is running already; it was brought to the front" << std::endl;
      return true;
    case WindowHubClient::Joined::joined:
      // A hub that does not know the main window's screen: it runs all the same.
      std::cerr << "Lumiqo: the main window is running already" << std::endl;
      return true;
    case WindowHubClient::Joined::refused:
      // A live hub with another token (the file is older than it): it is a main window all the same.
      logWarn("the running main window refused to come to the front: {}", joined.reason);
      std::cerr << "Lumiqo: the main window is running already" << std::endl;
      return true;
    case WindowHubClient::Joined::noHub:
    case WindowHubClient::Joined::stranger: return false;
  }
  return false;
}

void answerRaises(WindowBus& mainBus, QWidget* window) {
  mainBus.setControlHandler([window = QPointer<QWidget>(window)](const Json& operation) {
    auto op = operation.find("op");
    if (op == operation.end() || !op->is_string() || op->get<std::string>() != "raise") return;
    if (window) {
      if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
      window->show();
      window->raise();
      window->activateWindow();
    }
    Json line = Json::object();
    line["kind"] = "raise";
    line["id"] = 0;
    testing::journal::record(line);
  });
}

}  // namespace lumiqo::ui::windows
