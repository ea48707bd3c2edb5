#include "network/http/next_leg.h"

#include <vector>

#include "base/strings.h"
#include "network/util/uri.h"

namespace lumiqo {

namespace {

template <typename F>
void forEachToken(const HttpHeaders& headers, std::string_view name, F&& action) {
  const auto* values = headers.getList(name);
  if (values == nullptr) return;
  for (const auto& value : *values) {
    std::string_view rest = value;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view token = trimView(rest.substr(0, comma));
      if (!token.empty()) action(token);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

bool isHttp10OrOlder(const std::string& version) { return version == "HTTP/1.0" || version == "HTTP/0.9"; }

}  // namespace

bool hasConnectionToken(const HttpHeaders& headers, std::string_view name, std::string_view token) {
  bool found = false;
  forEachToken(headers, name, [&](std::string_view t) { found = found || equalsIgnoreCase(t, token); });
  return found;
}

bool isWebSocketUpgradeRequest(const HttpRequest& request) {
  return hasConnectionToken(request.headers, "Upgrade", "websocket") &&
         hasConnectionToken(request.headers, "Connection", "upgrade");
}

bool endsConnection(const HttpMessage& message) {
  const HttpHeaders& headers = message.headers;
  if (hasConnectionToken(headers, "Connection", "close")) return true;
  if (!isHttp10OrOlder(message.protocolVersion)) return false;
  bool keepAlive = hasConnectionToken(headers, "Connection", "keep-alive");
  if (message.isRequest()) keepAlive = keepAlive || hasConnectionToken(headers, "Proxy-Connection", "keep-alive");
  return !keepAlive;
}

std::string originForm(const HttpRequest& request) {
  const std::string& uri = request.uri();
  if (!HostAndPort::startsWithScheme(uri)) return uri;
  std::string path;
  std::optional<std::string> query;
  if (auto url = Url::parse(uri)) {
    path = url->path;
    query = url->query;
  } else {
    // Not a URL the parser takes: everything after the authority, without a fragment.
    std::size_t authority = uri.find("://") + 3;
    std::size_t end = uri.find_first_of("/?#", authority);
    std::string_view tail = end == std::string::npos ? std::string_view{} : std::string_view(uri).substr(end);
    tail = tail.substr(0, tail.find('#'));
    auto mark = tail.find('?');
    path = std::string(tail.substr(0, mark));
    if (mark != std::string_view::npos) query = std::string(tail.substr(mark + 1));
  }
  if (path.empty()) path = request.method == HttpMethod::options && !query ? "*" : "/";
  if (query) path += "?" + *query;
  return path;
}

std::string absoluteForm(const HttpRequest& request) { return request.requestUrl(); }

std::optional<std::string> authorityOf(std::string_view target) {
  if (!HostAndPort::startsWithScheme(target)) return std::nullopt;
  auto url = Url::parse(target);
  if (!url) return std::nullopt;
  std::string out = url->hostForUrl();
  if (url->port && Url::defaultPort(url->scheme) != url->port) out += ":" + std::to_string(*url->port);
  return out;
}

void prepareHeadersForNextLeg(HttpHeaders& headers, bool close, bool webSocketUpgrade, bool dropProxyAuthorization) {
  // The fields the last hop's Connection named are its own as well.
  std::vector<std::string> named;
  forEachToken(headers, "Connection", [&](std::string_view token) {
    // Keep-Alive goes below in any case; it is the token nearly every client sends.
    if (equalsIgnoreCase(token, "keep-alive")) return;
    // The framing fields describe the body as it goes on: naming them never removes them.
    if (equalsIgnoreCase(token, "content-length") || equalsIgnoreCase(token, "transfer-encoding")) return;
    if (!(webSocketUpgrade && equalsIgnoreCase(token, "upgrade"))) named.emplace_back(token);
  });
  const bool keepTe = hasConnectionToken(headers, "TE", "trailers");
  for (const auto& name : named) {
    if (!(webSocketUpgrade && equalsIgnoreCase(name, "Upgrade"))) headers.remove(name);
  }
  headers.remove("Connection");
  headers.remove("Proxy-Connection");
  headers.remove("Keep-Alive");
  headers.remove("TE");
  if (!webSocketUpgrade) headers.remove("Upgrade");
  if (dropProxyAuthorization) headers.remove("Proxy-Authorization");
  if (keepTe) headers.add("TE", "trailers");
  std::string connection = webSocketUpgrade ? "Upgrade" : (close ? "close" : "keep-alive");
  if (keepTe) connection += ", TE";
  headers.add("Connection", std::move(connection));
}

WireView::WireView(HttpMessage& message) : message_(message), undoHeaders_(message.headers) {}

WireView::~WireView() {
  // The header block is taken back by undoHeaders_ as it ends, after this.
  if (savedUri_) static_cast<HttpRequest&>(message_).setUri(std::move(*savedUri_));
}

void WireView::setTarget(std::string target) {
  auto& request = static_cast<HttpRequest&>(message_);
  if (target == request.uri()) return;
  if (!savedUri_) savedUri_ = request.uri();
  request.setUri(std::move(target));
}

}  // namespace lumiqo
