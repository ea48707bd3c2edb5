// What a message carries on the next leg of its way: the request target in the form the next hop
// expects, and a header block without the fields that belonged to the last connection only
// (hop-by-hop fields), with the engine's own Connection field instead.
//
// The captured message keeps what its sender wrote; these helpers give the wire view, which
// WireView puts in place for the length of one write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "network/http/http_message.h"

namespace lumiqo {

// True when a comma-separated Connection (or Proxy-Connection) value of `headers` names `token`,
// in any letter case.
bool hasConnectionToken(const HttpHeaders& headers, std::string_view name, std::string_view token);

// True for a request that asks for a WebSocket upgrade (Upgrade names "websocket" and Connection
// names "upgrade").
bool isWebSocketUpgradeRequest(const HttpRequest& request);

// True when the connection the message came on ends after it: its Connection names "close", or it
// is HTTP/1.0 (or older) and does not ask for "keep-alive" (Proxy-Connection counts for requests,
// as HTTP/1.0 clients of proxies send it).
bool endsConnection(const HttpMessage& message);

// The origin form of a request's target: path and query of an absolute URL ("/" for an empty
// path; "*" for an OPTIONS request without a path); a target that is already a path, or "*", stays.
// Only a scheme at the very start makes a target absolute.
std::string originForm(const HttpRequest& request);

// The absolute form, for an upstream HTTP proxy: the request's URL.
std::string absoluteForm(const HttpRequest& request);

// The authority for a Host header from an absolute target: host, and ":" port unless the port is
// the scheme's default; nothing when the target is not an absolute URL.
std::optional<std::string> authorityOf(std::string_view target);

// Headers for the next leg: Connection and the fields it names (never Content-Length or
// Transfer-Encoding, which frame the body that goes on), Proxy-Connection, Keep-Alive, TE
// (kept as "trailers" when it names that), Upgrade (kept for a WebSocket upgrade) and
// Proxy-Authorization (when `dropProxyAuthorization`) are removed; then the engine's own
// Connection is set: "Upgrade" for a WebSocket upgrade, else "close" or "keep-alive", with "TE"
// named when TE was kept.
void prepareHeadersForNextLeg(HttpHeaders& headers, bool close, bool webSocketUpgrade, bool dropProxyAuthorization);

// Puts a message's wire view in place and restores what the sender wrote when it goes out of
// scope: the target (requests) and the header block.
class WireView {
 public:
  explicit WireView(HttpMessage& message);
  ~WireView();
  WireView(const WireView&) = delete;
  WireView& operator=(const WireView&) = delete;

  HttpHeaders& headers() { return message_.headers; }
  // Sets the request target for the write (requests only).
  void setTarget(std::string target);

 private:
  HttpMessage& message_;
  HttpHeaders::Undo undoHeaders_;
  std::optional<std::string> savedUri_;
};

}  // namespace lumiqo
