// The state of one proxied HTTP/2 connection that the codecs of its two channels share: the
// streams with their requests and responses, each endpoint's settings, and what the engine still
// has to write to each endpoint under that endpoint's flow-control windows.
//
// The engine relays between two HTTP/2 connections. Towards the client it keeps the client's
// stream identifiers; towards the server it opens streams of its own, numbered in the order the
// requests are written, because requests can complete (and be written) in another order than the
// client opened them and HTTP/2 requires increasing identifiers. Frames that cross with a stream
// identifier are translated between the two numberings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "network/http/h2/frame.h"
#include "network/http/http_headers.h"
#include "network/http/http_message.h"
#include "base/bytes.h"

namespace lumiqo {

enum class Http2Side { client, server };
inline Http2Side otherSide(Http2Side side) { return side == Http2Side::client ? Http2Side::server : Http2Side::client; }

// One stream, keyed by the client's stream identifier.
struct Http2Stream {
  std::shared_ptr<HttpRequest> request;
  std::shared_ptr<HttpResponse> response;
  bool requestComplete = false;
  bool responseComplete = false;
  std::optional<HttpHeaders> requestTrailers;
  std::optional<HttpHeaders> responseTrailers;
  std::size_t requestWireBytes = 0;  // frame bytes of the request so far
  std::size_t responseWireBytes = 0;
  std::optional<std::uint32_t> upstreamId;  // the server-side stream, once the request is written
};

class Http2Connection {
 public:
  // Connection-level and initial stream windows before any SETTINGS or WINDOW_UPDATE.
  static constexpr std::int64_t kDefaultWindow = 65535;

  // ---- streams ----
  // A new stream for a client stream identifier; an earlier one of that identifier is replaced
  // (its request is returned).
  std::shared_ptr<HttpRequest> putStreamRequest(std::uint32_t id, std::shared_ptr<HttpRequest> request);
  std::shared_ptr<HttpRequest> getStreamRequest(std::uint32_t id) const;
  // Links the response with the stream's request both ways. Fails when the stream has no request.
  void putStreamResponse(std::uint32_t id, std::shared_ptr<HttpResponse> response);
  std::shared_ptr<HttpResponse> getStreamResponse(std::uint32_t id) const;
  // Forgets the stream and its server-side identifier; frames already queued still go out.
  void removeStream(std::uint32_t id);
  // A stream reset by either endpoint: forgotten, and nothing more is written for it.
  void resetStream(std::uint32_t id);
  // The server ended its side of the stream: its identifier is released and the rest of a
  // request body still queued for it is dropped.
  void closeUpstream(std::uint32_t clientId);
  Http2Stream* stream(std::uint32_t id);
  std::size_t streamCount() const { return streams_.size(); }
  // True while a stream's message from `side` has begun and not ended.
  bool hasOpenMessage(Http2Side side) const;

  // ---- stream identifiers of the server side ----
  // The server-side identifier of a client stream, opened on first use.
  std::uint32_t upstreamIdFor(std::uint32_t clientId);
  std::optional<std::uint32_t> clientIdFor(std::uint32_t upstreamId) const;
  // The identifier a frame from `from` must carry on the other side, or nothing when the other
  // side does not know the stream.
  std::optional<std::uint32_t> translate(Http2Side from, std::uint32_t streamId) const;
  // The client identifier for a GOAWAY's last-stream-identifier from the server.
  std::uint32_t translateLastStreamId(std::uint32_t upstreamLast) const;
  // Highest stream identifier that `side` has opened or been sent (as numbered on that side).
  std::uint32_t highestStreamId(Http2Side side) const { return peer(side).highestStreamId; }
  void noteStreamId(Http2Side side, std::uint32_t id);

  // ---- settings and flow control ----
  // The settings that `side` advertised.
  StreamSetting& setting(Http2Side side) { return peer(side).setting; }
  const StreamSetting& setting(Http2Side side) const { return peer(side).setting; }
  // Applies a SETTINGS frame received from `side` to its record and its stream windows.
  void applySettings(Http2Side side, const std::vector<SettingEntry>& entries);
  // A WINDOW_UPDATE received from `side` (stream 0: the connection window).
  void windowUpdate(Http2Side side, std::uint32_t streamId, std::uint32_t increment);
  // Starts the window of a stream towards `side` when it does not exist yet.
  void openOutbound(Http2Side side, std::uint32_t streamId);
  // Queues a stream's body (when present) and the frames that end the stream after it (trailers,
  // or nothing: the last DATA frame then carries END_STREAM).
  void queueBody(Http2Side side, std::uint32_t streamId, std::optional<Bytes> body, Bytes trailerFrames);
  // The DATA (and trailing) frames that the windows towards `side` allow now.
  Bytes flush(Http2Side side);
  std::int64_t connectionWindow(Http2Side side) const { return peer(side).connectionWindow; }
  std::optional<std::int64_t> streamWindow(Http2Side side, std::uint32_t streamId) const;
  // Bytes still queued towards `side`.
  std::size_t queuedBytes(Http2Side side) const;

  // A new server connection replaces the old one: its settings, windows, queued bytes and stream
  // numbering start afresh.
  void resetServerSide();

 private:
  struct Outbound {
    std::int64_t window = kDefaultWindow;
    bool bodyQueued = false;    // queueBody was called: frames follow the window
    std::optional<Bytes> body;  // nothing: the stream ends with the trailer frames alone
    std::size_t offset = 0;
    Bytes trailerFrames;
  };
  struct Peer {
    StreamSetting setting;
    std::int64_t connectionWindow = kDefaultWindow;
    std::map<std::uint32_t, Outbound> outbound;  // by the stream identifier used on that side
    std::uint32_t highestStreamId = 0;
  };
  Peer& peer(Http2Side side) { return side == Http2Side::client ? client_ : server_; }
  const Peer& peer(Http2Side side) const { return side == Http2Side::client ? client_ : server_; }

  std::map<std::uint32_t, Http2Stream> streams_;
  std::map<std::uint32_t, std::uint32_t> upstreamToClient_;
  std::uint32_t nextUpstreamId_ = 1;
  Peer client_;
  Peer server_;
};

}  // namespace lumiqo
