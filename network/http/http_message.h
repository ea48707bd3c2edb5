// The objects that carry one captured exchange through the system: requests, responses, their
// methods, statuses and recorded WebSocket frames, with the JSON form used between windows.
#pragma once

#include <any>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "network/http/host_port.h"
#include "network/http/content_type.h"
#include "network/http/http_headers.h"
#include "base/bytes.h"
#include "network/services/process_info.h"
#include "network/util/uri.h"

namespace lumiqo {

using TimePoint = std::chrono::system_clock::time_point;
using Json = nlohmann::ordered_json;

enum class HttpMethod { get, post, put, patch, delete_, options, head, trace, connect, propfind, report };

std::string_view methodText(HttpMethod method);  // "GET"
std::string methodToString(HttpMethod method);   // "HttpMethod.get"
// The method whose text equals the given text in upper case; fails with std::invalid_argument.
HttpMethod methodValueOf(std::string_view text);
// Every method but propfind and report, in declaration order.
const std::vector<HttpMethod>& methods();

struct HttpStatus {
  int code = 0;
  std::string reasonPhrase;

  // The common codes carry their reason phrase; any other code gets "".
  static HttpStatus valueOf(int code);
  std::string toString() const;  // "200  OK"
  bool operator==(const HttpStatus&) const = default;
};

struct WebSocketFrame {
  int opcode = 0;
  Bytes payloadData;
  TimePoint time = std::chrono::system_clock::now();

  WebSocketFrame(int opcode_, Bytes payload) : opcode(opcode_), payloadData(std::move(payload)) {}
  std::string payloadDataAsString() const;
};

class HttpRequest;
class HttpResponse;
struct BodyShare;

// A new id of an exchange: time and a random part in base 36, never repeated in a process.
std::string newRequestId();

class HttpMessage {
 public:
  virtual ~HttpMessage() = default;

  std::string protocolVersion;
  HttpHeaders headers;
  std::optional<std::int64_t> packageSize;
  std::optional<Bytes> body;
  std::optional<std::string> remoteHost;
  std::string requestId;
  std::optional<int> streamId;
  std::vector<WebSocketFrame> frames;
  // The rewrite rule whose actions changed this message (its name, or its URL pattern when it has
  // none); empty when none did. Snapshots keep it, so a capture can tell a rewritten exchange.
  std::string rewrittenBy;
  // True when the body is still in its Content-Encoding (not decoded yet, or decoding failed);
  // the encoder then writes it as it is instead of compressing it again. Code that replaces the
  // body clears it (see replaceBody).
  bool bodyStillEncoded = false;
  // The transfer codings besides chunked (outermost last) still on the body as it came: on
  // `wireBody` when that is kept, else on `body`. The encoder sends them as they came.
  std::vector<std::string> transferCodings;
  // The body as it came on the wire, kept beside its decoded form in `body` so that the next hop
  // gets exactly these bytes; dropped when the body is replaced. Engine state, never in JSON.
  std::optional<Bytes> wireBody;
  // `wireBody` is in the gzip content coding: it only goes on while the headers still say gzip.
  bool wireGzip = false;
  // The share of the engine's report budget this body holds while it is read (body_budget.h).
  std::shared_ptr<BodyShare> bodyShare;
  // The body is what had come when the message was reported; the rest went on without being
  // kept (a live stream, a large download or upload, the reports' shared budget spent). In the
  // JSON form only when true.
  bool partial = false;
  // The body was decoded only up to the engine's cap (a compression bomb): it holds the first
  // part of the decoded body. JSON "truncated", only when true.
  bool truncated = false;
  // WebSocket frames let go of (oldest first) to keep the frame list within its budget; every one
  // was reported as it passed. JSON "framesDropped", only when not 0.
  std::uint64_t framesDropped = 0;

  // A new body, in plain bytes: the wire form and its codings no longer describe it.
  void replaceBody(std::optional<Bytes> newBody) {
    body = std::move(newBody);
    wireBody.reset();
    wireGzip = false;
    transferCodings.clear();
    bodyStillEncoded = false;
  }

  ContentType contentType() const { return contentTypeOf(headers.contentType()); }
  std::string headerContentType() const { return headers.contentType(); }
  // Fails with InvalidMediaTypeException when the Content-Type does not parse.
  virtual std::optional<std::string> charset() const;
  std::int64_t contentLength() const { return headers.contentLength(); }
  bool isWebSocket() const;

  // The body as text; never fails (bytes become characters of the same code when decoding fails).
  std::string getBodyString(std::optional<std::string> charset = std::nullopt) const;
  std::string bodyAsString() const { return getBodyString("utf-8"); }
  // The body as JSON text of one character per byte, or null.
  Json bodyToJson() const;

  virtual bool isRequest() const = 0;
  virtual Json toJson() const = 0;
  // Appends toJson().dump() to `out`, written directly (for the events file, where it is hot).
  // With `bodyAsBase64` the body is written as "bodyBase64" (its bytes in Base64) instead of
  // "body": a third longer than the bytes, where one character per byte in JSON may take six.
  virtual void writeJson(std::string& out, bool bodyAsBase64 = false) const = 0;
  virtual std::string toString() const = 0;

  // A request when "_class" is "HttpRequest", otherwise a response. Fails with a
  // nlohmann type error or std::invalid_argument; nothing is partly returned.
  static std::shared_ptr<HttpMessage> fromJson(const Json& json);

 protected:
  explicit HttpMessage(std::string version);
  // The parts of writeJson every message has: `"key":value` pairs after a comma.
  void writeHeadersAndBody(std::string& out, bool bodyAsBase64) const;
  // The report's flags (partial, truncated, framesDropped) when set, likewise; and in toJson's
  // and fromJson's forms.
  void writeReportFlags(std::string& out) const;
  void reportFlagsToJson(Json& j) const;
  void readReportFlags(const Json& j);
  // Copies the fields every message has (the frames only when asked).
  void copyMessageFields(const HttpMessage& from, bool withFrames);
  // The charset used when getBodyString is given none.
  virtual std::optional<std::string> bodyCharset() const = 0;
};

class HttpRequest final : public HttpMessage, public std::enable_shared_from_this<HttpRequest> {
 public:
  HttpRequest(HttpMethod method, std::string uri, std::string protocolVersion = "HTTP/1.1");

  HttpMethod method;
  std::optional<HostAndPort> hostAndPort;
  TimePoint requestTime;
  std::shared_ptr<HttpResponse> response;
  std::unordered_map<std::string, std::any> attributes;
  std::shared_ptr<ProcessInfo> processInfo;
  // No stage needs the whole response to this request: its body goes to the client as it
  // arrives (the engine's own state, not part of the message's JSON).
  bool responseStreams = false;
  // The client connection ends once this request is answered, and nothing it sent after it is
  // read: its framing was ambiguous (Content-Length beside Transfer-Encoding). Engine state.
  bool lastOnConnection = false;

  const std::string& uri() const { return uri_; }
  void setUri(std::string uri);

  // The full URL: the target when it is absolute, else the domain of hostAndPort before it. Kept
  // until the target or hostAndPort change, as every stage of an exchange asks for it.
  const std::string& requestUrl() const;
  std::optional<std::string> remoteDomain() const;
  const Url* requestUri() const;
  std::string domainPath() const;
  std::string path() const;
  TextMap queries() const;

  std::shared_ptr<HttpRequest> copy(std::string uri) const;
  // A snapshot that shares nothing with this request: id, method, uri, target, headers, body,
  // time, sizes, peer address, frames (unless `withFrames` is false) and the program (copied by
  // value); no response, no attributes.
  std::shared_ptr<HttpRequest> detachedCopy(bool withFrames = true) const;

  bool isRequest() const override { return true; }
  Json toJson() const override;
  void writeJson(std::string& out, bool bodyAsBase64 = false) const override;
  std::string toString() const override;
  static std::shared_ptr<HttpRequest> fromJson(const Json& json);

 protected:
  std::optional<std::string> bodyCharset() const override;

 private:
  std::string uri_;
  mutable std::optional<Url> parsedUrl_;
  // requestUrl() as last built, and the hostAndPort it was built from.
  mutable std::string url_;
  mutable std::optional<HostAndPort> urlFrom_;
};

class HttpResponse final : public HttpMessage, public std::enable_shared_from_this<HttpResponse> {
 public:
  explicit HttpResponse(HttpStatus status, std::string protocolVersion = "HTTP/1.1");

  HttpStatus status;
  TimePoint responseTime;
  std::weak_ptr<HttpRequest> request;
  // A failure report's reason ("certificate verify failed: ...", "Connection refused"); empty
  // for every answer a server gave. JSON "failureReason", written only when set.
  std::string failureReason;

  // A snapshot that shares nothing with this response: id, status, headers, body, time, sizes,
  // peer address and frames (unless `withFrames` is false); no request.
  std::shared_ptr<HttpResponse> detachedCopy(bool withFrames = true) const;

  bool isRequest() const override { return false; }
  Json toJson() const override;
  void writeJson(std::string& out, bool bodyAsBase64 = false) const override;
  std::string toString() const override;
  static std::shared_ptr<HttpResponse> fromJson(const Json& json);

 protected:
  std::optional<std::string> bodyCharset() const override;
};

}  // namespace lumiqo
