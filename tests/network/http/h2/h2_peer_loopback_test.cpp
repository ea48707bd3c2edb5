// Runs Debian's nghttp client against a small cleartext HTTP/2 server made of the engine's codecs
// on a loopback port: an independent peer reads our frames, windows and header blocks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "network/http/h2/http2_codec.h"
#include "tests/network/http/h2/h2_test_util.h"

using namespace lumiqo;

namespace {

bool haveNghttp() {
  static const bool ok = std::system("command -v nghttp >/dev/null 2>&1") == 0;
  return ok;
}

void sendAll(int fd, ByteView bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    off += static_cast<std::size_t>(n);
  }
}

using Answer = std::function<std::shared_ptr<HttpResponse>(const HttpRequest&)>;

// Serves one connection until the client closes it. The test plays the origin's part for the
// frames the codec passes on: it acknowledges SETTINGS and answers PING.
void serveConnection(int fd, const Answer& answer) {
  auto connection = std::make_shared<Http2Connection>();
  Http2RequestDecoder fromClient(connection);
  Http2ResponseDecoder toClient(connection);
  sendAll(fd, h2test::frame(FrameType::settings, 0, 0, {}));
  ByteBuf buffer;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::uint8_t chunk[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    buffer.add(ByteView(chunk, static_cast<std::size_t>(n)));
    while (true) {
      DecoderResult r = fromClient.decode(buffer);
      buffer.clearRead();
      if (!r.isDone) break;
      sendAll(fd, r.reply);
      ByteView forward = r.forward;
      if (forward.size() >= kConnectionPrefaceSize &&
          asChars(forward.first(kConnectionPrefaceSize)) == connectionPreface()) {
        forward = forward.subspan(kConnectionPrefaceSize);
      }
      ByteBuf frames(forward);
      while (auto h = readFrameHeader(frames)) {
        ByteView payload = *readFramePayload(frames, h->length);
        if (h->type == FrameType::settings && !h->hasFlag(FrameFlag::ack)) {
          sendAll(fd, h2test::frame(FrameType::settings, FrameFlag::ack, 0, {}));
        } else if (h->type == FrameType::ping && !h->hasFlag(FrameFlag::ack)) {
          sendAll(fd, h2test::frame(FrameType::ping, FrameFlag::ack, 0, payload));
        }
      }
      if (r.message) {
        const auto& request = static_cast<const HttpRequest&>(*r.message);
        auto response = answer(request);
        response->streamId = request.streamId;
        sendAll(fd, toClient.encode(*response));
      }
    }
  }
  ADD_FAILURE() << "the client did not finish in time";
}

// Starts nghttp with `args` (URLs built from "{port}"), serves its connection, returns its exit
// status; its standard output lands in `out`.
int runClient(const std::string& args, const std::filesystem::path& out, const Answer& answer) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));
  std::string command = args;
  for (std::size_t at; (at = command.find("{port}")) != std::string::npos;) command.replace(at, 6, port);
  command = "nghttp --no-dep -t 15 " + command + " > '" + out.string() + "' 2>&1";

  int status = -1;
  std::thread client([&] { status = std::system(command.c_str()); });
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, 15000) == 1) {
    int fd = ::accept(listener, nullptr, nullptr);
    serveConnection(fd, answer);
    ::close(fd);
  } else {
    ADD_FAILURE() << "nghttp did not connect";
  }
  client.join();
  ::close(listener);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(Http2Peer, ConcurrentDownloadsBeyondTheWindow) {
  if (!haveNghttp()) GTEST_SKIP() << "nghttp (nghttp2-client) is not installed";
  TempDir dir;
  // Three streams on one connection, each body larger than the client's default window of 65535.
  int seen = 0;
  int rc = runClient("http://127.0.0.1:{port}/a http://127.0.0.1:{port}/b http://127.0.0.1:{port}/c", dir / "out",
                     [&](const HttpRequest& request) {
                       ++seen;
                       auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200), "HTTP/2");
                       response->headers.add("content-type", "video/mp2t");
                       response->headers.add("x-long", std::string(20000, 'h'));  // HEADERS + CONTINUATION
                       response->body = Bytes(100000, static_cast<std::uint8_t>(request.uri().back()));
                       return response;
                     });
  EXPECT_EQ(rc, 0) << readFile(dir / "out");
  EXPECT_EQ(seen, 3);
  std::string out = readFile(dir / "out");
  for (char c : {'a', 'b', 'c'}) EXPECT_EQ(std::count(out.begin(), out.end(), c), 100000) << c;
}

TEST(Http2Peer, UploadBeyondTheWindowIsCredited) {
  if (!haveNghttp()) GTEST_SKIP() << "nghttp (nghttp2-client) is not installed";
  TempDir dir;
  std::string upload(300000, 'u');
  upload[12345] = 'x';
  {
    std::ofstream f(dir / "upload.bin", std::ios::binary);
    f << upload;
  }
  std::string received;
  int rc = runClient("-d '" + (dir / "upload.bin").string() + "' http://127.0.0.1:{port}/up", dir / "out",
                     [&](const HttpRequest& request) {
                       received = request.body ? toString(*request.body) : "";
                       auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200), "HTTP/2");
                       response->body = toBytes("got " + std::to_string(received.size()));
                       response->headers.add("content-length", "0");  // set right on the way out
                       return response;
                     });
  EXPECT_EQ(rc, 0) << readFile(dir / "out");
  EXPECT_EQ(received, upload);
  EXPECT_EQ(readFile(dir / "out"), "got 300000");
}
