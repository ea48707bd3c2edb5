// What the script store needs of the rest of the engine: where fetch and XMLHttpRequest of user
// scripts go, and the "/config" answer that lists rules, host lists and scripts.
#pragma once

#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "network/http/http_message.h"
#include "platform/js/js_engine.h"

namespace lumiqo {

class Configuration;
class LoopServices;

// Requests of scripts use the engine's own client directly (or the configured upstream proxy),
// never the system proxy or the local proxy, so a script cannot loop through Lumiqo.
JsHttpTransport scriptHttpTransport(const Configuration& configuration);
// The same with the configuration read anew for every request (a connection loop's copy).
JsHttpTransport scriptHttpTransport(std::function<std::shared_ptr<const Configuration>()> configuration);

// The memory limit of a loop's script engine in bytes, from the configuration's
// scriptMemoryLimit (MiB).
std::size_t scriptMemoryBytes(const Configuration& configuration);

// The "/config" answer: the engine's rewrite rules, host lists and every script with its text.
asio::awaitable<Json> configAnswer(LoopServices& services);

}  // namespace lumiqo
