// A minimal HTTP/1.1 origin on 127.0.0.1 and a matching client for the scripts' fetch transport.
// One request per connection ("Connection: close"); bodies framed by Content-Length.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/js/js_engine.h"

struct OriginRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;
};

struct OriginResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int delayMs = 0;  // answer after this long
};

class LoopbackOrigin {
 public:
  using Handler = std::function<OriginResponse(const OriginRequest&)>;
  LoopbackOrigin(asio::io_context& io, Handler handler);
  ~LoopbackOrigin();
  unsigned short port() const { return port_; }
  std::string url(const std::string& path) const;
  const std::vector<OriginRequest>& received() const { return *received_; }

 private:
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::shared_ptr<std::vector<OriginRequest>> received_;
};

// Sends a request to a loopback URL and reads the whole answer. Any other host fails.
lumiqo::JsHttpTransport loopbackTransport();
