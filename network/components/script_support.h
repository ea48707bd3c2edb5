// What the script store needs of the rest of the engine: where fetch and XMLHttpRequest of user
// scripts go, and the "/config" answer that lists rules, host lists and scripts.
#pragma once

#include <asio/awaitable.hpp>

#include "network/http/http_message.h"
#include "platform/js_engine.h"

namespace lumiqo {

class Configuration;

// Requests of scripts use the engine's own client directly (or the configured upstream proxy),
// never the system proxy or the local proxy, so a script cannot loop through Lumiqo.
JsHttpTransport scriptHttpTransport(const Configuration& configuration);

// Gives the process's script store its transport; call before the store is first used.
void configureScripting(const Configuration& configuration);

// The "/config" answer: rewrite rules, the host lists and every script with its text.
asio::awaitable<Json> configAnswer();

}  // namespace lumiqo
