// The clipboard offer of the web-page capture: each time the application returns to the
// foreground, new clipboard text with web addresses in it is offered in a dialog; a pick opens
// the capture page on that address, once the main server has made way.
//
// Test journal: {"kind":"clipboard","urls":[...]} when the offer opens.
#pragma once

#include <functional>

#include <QPointer>
#include <QString>
#include <QStringList>

#include "ui/shell/webcap/web_capture_page.h"

class QListWidget;

namespace lumiqo::ui::widgets {
class ModalDialog;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class Clipboard;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

struct ClipboardOfferOptions {
  // Stops the main server; calls its argument once the stop and the system proxy's switch-off
  // have ended.
  std::function<void(std::function<void(HandOverResult)>)> onOpen;
  // Takes the clipboard text read now (the caller keeps it as its last text).
  std::function<void(const QString&)> onRead;
  // Opens the page for the picked address once the main server is stopped (default: a
  // WebCapturePage over the window's root through openWebCapture).
  std::function<void(QWidget* context, const QString& url, const HandOverResult& handOver)> openPage;
  // The engine and the process's objects the default page uses.
  EngineHandle* engine = nullptr;
  const ShellContext* shell = nullptr;
};

namespace utils {

// The offer: nothing when `clipboard` holds no text, the same text as `lastText`, or no web
// address; otherwise a dialog that only its close button dismisses, listing the addresses. The
// list takes the keyboard focus with its first address current; Enter picks it as a click does.
// A pick closes the dialog, calls onOpen and, when the main server is stopped, opens the page.
// Gives the dialog, or nullptr when none opened.
widgets::ModalDialog* onClipboardData(QWidget* context, Clipboard& clipboard, QString lastText,
                                      ClipboardOfferOptions options);

// The page opened for `url` by the default of ClipboardOfferOptions::openPage.
void openWebCapturePage(QWidget* context, EngineHandle& engine, const ShellContext& shell,
                        const std::optional<QString>& url, const HandOverResult& handOver);

}  // namespace utils

// The main window's wiring: on every resume the offer runs with `lastText`, stopping the main
// server through `mainLaunch` (through the engine when null).
void offerClipboardPages(QWidget* context, EngineHandle& engine, const ShellContext& shell, StartStopState* mainLaunch,
                         QString& lastText);

// The search bar's web-capture button: the main server's press-stop and the system proxy's
// switch-off are awaited, then the page opens without an address; while the main server still
// runs (its stop failed) no page opens.
void openWebCaptureFromSearchBar(QWidget* context, EngineHandle& engine, const ShellContext& shell,
                                 StartStopState* mainLaunch);

// The address list of an open offer (tests), or nullptr.
QListWidget* clipboardOfferList(widgets::ModalDialog* dialog);

}  // namespace lumiqo::ui::shell
