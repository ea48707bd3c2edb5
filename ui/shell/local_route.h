// The way the downloader and the players' relay reach an address: through the local proxy while
// it runs, so that they reach what the browser reached through it (the hosts rules, rewrites,
// scripts and the upstream proxy of the engine apply), trusting the proxy's own root, which signs
// what it intercepts; straight to the server while no proxy runs.
#pragma once

#include <QFuture>
#include <QObject>

#include "ui/core/download_manager.h"

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

// Asks the engine, at each call, which of its servers runs (the main window's or the web-page
// capture's) and on which port; the answer comes on `context`'s thread.
RouteLookup localProxyRoute(EngineHandle& engine, QObject* context);

}  // namespace lumiqo::ui::shell
