// How the main server makes way for the web-page capture, and how it is put back when the page
// is left: the main server stops through its Start/Stop control and the system proxy is switched
// off, both awaited, before the page's server takes the port.
#pragma once

#include <functional>

#include <QPointer>

#include "ui/shell/start_stop_control.h"

class QObject;

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

// How the main server makes way for the page.
enum class HandOver {
  // The Start/Stop press of the search bar's button: the certificate check, then the stop.
  press,
  // The plain stop of the clipboard offer.
  stop,
};

// What the hand-over left: whether the main server is stopped, and the port the page's server
// is to bind.
struct HandOverResult {
  bool mainStopped = false;
  int port = 0;
  // The main server ran before the hand-over, and the control that stopped it.
  bool mainWasRunning = false;
  QPointer<StartStopState> mainLaunch;
};

// What leaving the page does after a hand-over: start the main server again when it ran before
// (nothing otherwise).
std::function<void()> restoreMainServer(const HandOverResult& handOver);

// Stops the main server through its Start/Stop control `mainLaunch` (through the engine when
// there is none), then switches the system proxy off (or over to the upstream proxy) and waits
// for both; `done` follows on the UI thread.
void handOverToPage(EngineHandle& engine, StartStopState* mainLaunch, HandOver how, QObject* context,
                    std::function<void(HandOverResult)> done);

}  // namespace lumiqo::ui::shell
