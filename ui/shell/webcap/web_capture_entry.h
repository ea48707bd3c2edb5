// The browser library's entry points (libapp_webcap). The library defines them; the app, which
// loads the library when a web page is first opened (ui/core/app_modules.h), looks them up by the
// names below and calls them through these types. Both sides include this header, so a definition
// that strays from its declaration fails to build, and the caller's cast is to the very type the
// library defines.
#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QtGlobal>

#include "ui/shell/webcap/web_capture_hand_over.h"

class QObject;
class QWidget;

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {
struct ShellContext;
class StartStopState;
}  // namespace lumiqo::ui::shell

extern "C" {

// Opens the web-page capture page over `context` at `url` (the page's start page when empty), its
// server on the port the hand-over left.
Q_DECL_EXPORT void lumiqo_open_web_capture_page(QWidget* context, lumiqo::ui::EngineHandle* engine,
                                                const lumiqo::ui::shell::ShellContext* shell,
                                                const std::optional<QString>* url,
                                                const lumiqo::ui::shell::HandOverResult* handOver);

// Makes way for the page (handOverToPage); `done`, moved from, follows on the UI thread.
Q_DECL_EXPORT void lumiqo_hand_over_to_page(lumiqo::ui::EngineHandle* engine,
                                            lumiqo::ui::shell::StartStopState* mainLaunch,
                                            lumiqo::ui::shell::HandOver how, QObject* context,
                                            std::function<void(lumiqo::ui::shell::HandOverResult)>* done);

}  // extern "C"

namespace lumiqo::ui::shell {

// The entry points as app_modules::find() takes them: the module, the symbol and its type.
struct OpenWebCapturePageEntry {
  static constexpr const char* module = "app_webcap";
  static constexpr const char* symbol = "lumiqo_open_web_capture_page";
  using Function = decltype(lumiqo_open_web_capture_page);
};

struct HandOverToPageEntry {
  static constexpr const char* module = "app_webcap";
  static constexpr const char* symbol = "lumiqo_hand_over_to_page";
  using Function = decltype(lumiqo_hand_over_to_page);
};

}  // namespace lumiqo::ui::shell
