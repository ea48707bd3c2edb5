// The embedded browser library's entry (libapp_webcap): the app opens the web-page capture page
// through it, so that Qt WebEngine loads only when a page is first opened.
#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

#include "ui/shell/webcap/web_capture_entry.h"

#include "ui/engine/engine_handle.h"
#include "ui/shell/webcap/web_capture_page.h"
#include "ui/core/seams.h"

extern "C" void lumiqo_open_web_capture_page(QWidget* context, lumiqo::ui::EngineHandle* engine,
                                             const lumiqo::ui::shell::ShellContext* shell,
                                             const std::optional<QString>* url,
                                             const lumiqo::ui::shell::HandOverResult* handOver) {
  using namespace lumiqo::ui;
  using namespace lumiqo::ui::shell;
  const int port = prepareEmbeddedBrowser(handOver->port);
  const QString dataFolder = QString::fromStdString(shell->seams.folders().cache.string());
  openWebCapture(
      context,
      [engine, context = *shell, address = *url, port, dataFolder](QWidget* parent) {
        WebCapturePageOptions options;
        options.dataFolder = dataFolder;
        options.url = address;
        options.port = port;
        return new WebCapturePage(*engine, context, std::move(options), parent);
      },
      restoreMainServer(*handOver));
}

extern "C" void lumiqo_hand_over_to_page(lumiqo::ui::EngineHandle* engine,
                                         lumiqo::ui::shell::StartStopState* mainLaunch, lumiqo::ui::shell::HandOver how,
                                         QObject* context,
                                         std::function<void(lumiqo::ui::shell::HandOverResult)>* done) {
  lumiqo::ui::shell::handOverToPage(*engine, mainLaunch, how, context, std::move(*done));
}
