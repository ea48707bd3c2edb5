// proxy_host: runs the proxy engine on its own, for tests, benchmarks and trying it by hand.
//
//   proxy_host --home <dir> [--events <file>] [--no-system-proxy]
//
// <dir> is used as HOME, so the settings folder is <dir>/.Lumiqo and the application-support
// folder lies under <dir> too. Each listener call is appended to <file> as one JSON line, written
// and flushed before the call returns. SIGINT or SIGTERM stops the server cleanly.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include "network/bin/configuration.h"
#include "network/bin/proxy_server.h"
#include "network/components/manager/script_manager.h"
#include "base/bytes.h"
#include "base/logger.h"

using namespace lumiqo;

namespace {

class EventsFile final : public EventListener {
 public:
  explicit EventsFile(const std::string& path) : out_(path, std::ios::app | std::ios::binary) {
    if (!out_) throw std::runtime_error("cannot open events file " + path);
  }
  void onRequest(const std::shared_ptr<HttpRequest>& request) override {
    write("onRequest", request->requestUrl(), *request, nullptr);
  }
  void onResponse(const std::shared_ptr<HttpResponse>& response) override {
    auto request = response->request.lock();
    write("onResponse", request ? request->requestUrl() : "", *response, nullptr);
  }
  void onMessage(const std::shared_ptr<HttpMessage>& message) override {
    std::string url;
    if (message->isRequest()) {
      url = static_cast<const HttpRequest&>(*message).requestUrl();
    } else if (auto request = static_cast<const HttpResponse&>(*message).request.lock()) {
      url = request->requestUrl();
    }
    write("onMessage", url, *message, message->frames.empty() ? nullptr : &message->frames.back());
  }

 private:
  void write(const char* event, const std::string& url, const HttpMessage& message, const WebSocketFrame* frame) {
    Json line = Json::object();
    line["event"] = event;
    line["url"] = url;
    line["data"] = message.toJson();
    if (frame != nullptr) {
      line["frame"] = Json{{"opcode", frame->opcode}, {"payload", latin1ToUtf8(frame->payloadData)}};
    }
    out_ << line.dump() << '\n';
    out_.flush();
  }
  std::ofstream out_;
};

int usage() {
  std::fprintf(stderr, "usage: proxy_host --home <dir> [--events <file>] [--no-system-proxy]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string home, events;
  bool noSystemProxy = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--home" && i + 1 < argc) home = argv[++i];
    else if (a == "--events" && i + 1 < argc) events = argv[++i];
    else if (a == "--no-system-proxy") noSystemProxy = true;
    else return usage();
  }
  if (!home.empty()) {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }

  asio::io_context io;
  Configuration& configuration = Configuration::instance();
  if (noSystemProxy) configuration.enableSystemProxy = false;
  auto proxy = std::make_shared<ProxyServer>(io.get_executor(), configuration);
  if (!events.empty()) {
    try {
      proxy->listeners->push_back(std::make_shared<EventsFile>(events));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }

  int exitCode = 0;
  asio::co_spawn(io, proxy->start(), [&](std::exception_ptr e, std::shared_ptr<Server> server) {
    if (e) {
      std::fprintf(stderr, "start failed: %s\n", errorText(e).c_str());
      exitCode = 1;
      io.stop();
      return;
    }
    consoleLine("listening on port " + std::to_string(server->port()));
  });

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code&, int) {
    asio::co_spawn(io, proxy->stop(), [&](std::exception_ptr, std::shared_ptr<Server>) {
      ScriptManager::releaseInstance();
      io.stop();
    });
  });
  io.run();
  return exitCode;
}
