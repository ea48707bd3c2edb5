#include "network/http/h2/http2_connection.h"

#include <stdexcept>

namespace lumiqo {

std::shared_ptr<HttpRequest> Http2Connection::putStreamRequest(std::uint32_t id, std::shared_ptr<HttpRequest> request) {
  std::shared_ptr<HttpRequest> previous;
  if (auto it = streams_.find(id); it != streams_.end()) {
    previous = it->second.request;
    resetStream(id);
  }
  streams_[id].request = std::move(request);
  return previous;
}

std::shared_ptr<HttpRequest> Http2Connection::getStreamRequest(std::uint32_t id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.request;
}

void Http2Connection::putStreamResponse(std::uint32_t id, std::shared_ptr<HttpResponse> response) {
  auto it = streams_.find(id);
  if (it == streams_.end() || !it->second.request) {
    throw std::logic_error("HTTP/2 stream " + std::to_string(id) + " has no request");
  }
  it->second.request->response = response;
  response->request = it->second.request;
  it->second.response = std::move(response);
}

std::shared_ptr<HttpResponse> Http2Connection::getStreamResponse(std::uint32_t id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.response;
}

bool Http2Connection::hasOpenMessage(Http2Side side) const {
  for (const auto& [id, s] : streams_) {
    if (side == Http2Side::client ? s.request && !s.requestComplete : s.response && !s.responseComplete) return true;
  }
  return false;
}

Http2Stream* Http2Connection::stream(std::uint32_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : &it->second;
}

void Http2Connection::removeStream(std::uint32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  if (it->second.upstreamId) upstreamToClient_.erase(*it->second.upstreamId);
  streams_.erase(it);
}

void Http2Connection::resetStream(std::uint32_t id) {
  auto it = streams_.find(id);
  if (it != streams_.end() && it->second.upstreamId) server_.outbound.erase(*it->second.upstreamId);
  client_.outbound.erase(id);
  removeStream(id);
}

void Http2Connection::closeUpstream(std::uint32_t clientId) {
  auto it = streams_.find(clientId);
  if (it == streams_.end() || !it->second.upstreamId) return;
  upstreamToClient_.erase(*it->second.upstreamId);
  server_.outbound.erase(*it->second.upstreamId);
  it->second.upstreamId.reset();
}

std::uint32_t Http2Connection::upstreamIdFor(std::uint32_t clientId) {
  Http2Stream& s = streams_[clientId];
  if (!s.upstreamId) {
    s.upstreamId = nextUpstreamId_;
    upstreamToClient_[nextUpstreamId_] = clientId;
    noteStreamId(Http2Side::server, nextUpstreamId_);
    nextUpstreamId_ += 2;
  }
  return *s.upstreamId;
}

std::optional<std::uint32_t> Http2Connection::clientIdFor(std::uint32_t upstreamId) const {
  auto it = upstreamToClient_.find(upstreamId);
  if (it == upstreamToClient_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> Http2Connection::translate(Http2Side from, std::uint32_t streamId) const {
  if (streamId == 0) return 0u;
  if (from == Http2Side::server) return clientIdFor(streamId);
  auto it = streams_.find(streamId);
  if (it == streams_.end() || !it->second.upstreamId) return std::nullopt;
  return it->second.upstreamId;
}

std::uint32_t Http2Connection::translateLastStreamId(std::uint32_t upstreamLast) const {
  // Every client stream that reached the server at or below the server's last identifier was
  // processed; the highest of them tells the client which of its streams it may retry.
  std::uint32_t last = 0;
  for (const auto& [upstream, clientId] : upstreamToClient_) {
    if (upstream <= upstreamLast && clientId > last) last = clientId;
  }
  return last;
}

void Http2Connection::noteStreamId(Http2Side side, std::uint32_t id) {
  Peer& p = peer(side);
  if (id > p.highestStreamId) p.highestStreamId = id;
}

void Http2Connection::applySettings(Http2Side side, const std::vector<SettingEntry>& entries) {
  Peer& p = peer(side);
  std::int64_t delta = SettingHandler::apply(p.setting, entries);
  if (delta != 0) {
    for (auto& [id, out] : p.outbound) out.window += delta;
  }
}

void Http2Connection::windowUpdate(Http2Side side, std::uint32_t streamId, std::uint32_t increment) {
  Peer& p = peer(side);
  if (streamId == 0) {
    p.connectionWindow += increment;
    return;
  }
  if (auto it = p.outbound.find(streamId); it != p.outbound.end()) it->second.window += increment;
}

void Http2Connection::openOutbound(Http2Side side, std::uint32_t streamId) {
  Peer& p = peer(side);
  if (p.outbound.find(streamId) == p.outbound.end()) {
    p.outbound[streamId].window = p.setting.initialWindowSize;
  }
}

void Http2Connection::queueBody(Http2Side side, std::uint32_t streamId, std::optional<Bytes> body,
                                Bytes trailerFrames) {
  openOutbound(side, streamId);
  Outbound& out = peer(side).outbound[streamId];
  out.bodyQueued = true;
  out.body = std::move(body);
  out.offset = 0;
  out.trailerFrames = std::move(trailerFrames);
}

Bytes Http2Connection::flush(Http2Side side) {
  Peer& p = peer(side);
  Bytes frames;
  for (auto it = p.outbound.begin(); it != p.outbound.end();) {
    Outbound& out = it->second;
    if (!out.bodyQueued) {
      ++it;
      continue;
    }
    bool ends = out.trailerFrames.empty();
    if (out.body) {
      const Bytes& body = *out.body;
      // An empty body is one empty DATA frame, which no window limits.
      if (body.empty() && out.offset == 0 && ends) {
        writeFrame(frames, FrameType::data, FrameFlag::endStream, it->first, {});
      }
      while (out.offset < body.size()) {
        std::int64_t allowed = std::min<std::int64_t>({p.connectionWindow, out.window, p.setting.maxFrameSize,
                                                       static_cast<std::int64_t>(body.size() - out.offset)});
        if (allowed <= 0) break;
        auto n = static_cast<std::size_t>(allowed);
        bool last = out.offset + n == body.size();
        writeFrame(frames, FrameType::data, last && ends ? FrameFlag::endStream : 0, it->first,
                   ByteView(body).subspan(out.offset, n));
        out.offset += n;
        out.window -= allowed;
        p.connectionWindow -= allowed;
      }
      if (out.offset < body.size()) {
        ++it;
        continue;
      }
    }
    frames.insert(frames.end(), out.trailerFrames.begin(), out.trailerFrames.end());
    it = p.outbound.erase(it);
  }
  return frames;
}

std::optional<std::int64_t> Http2Connection::streamWindow(Http2Side side, std::uint32_t streamId) const {
  const Peer& p = peer(side);
  auto it = p.outbound.find(streamId);
  if (it == p.outbound.end()) return std::nullopt;
  return it->second.window;
}

std::size_t Http2Connection::queuedBytes(Http2Side side) const {
  std::size_t total = 0;
  for (const auto& [id, out] : peer(side).outbound) {
    if (out.body) total += out.body->size() - out.offset;
    total += out.trailerFrames.size();
  }
  return total;
}

void Http2Connection::resetServerSide() {
  server_ = Peer{};
  upstreamToClient_.clear();
  nextUpstreamId_ = 1;
  for (auto& [id, s] : streams_) s.upstreamId.reset();
}

}  // namespace lumiqo
