#include "fuzz/http_fuzz_common.h"

// Input: a byte of request methods (two bits each: GET, HEAD, CONNECT, POST), two seed bytes
// for the splits, then the response bytes; the stream ends after them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumiqo;
  if (size < 3) return 0;
  static constexpr HttpMethod kMethods[] = {HttpMethod::get, HttpMethod::head, HttpMethod::connect, HttpMethod::post};
  std::vector<HttpMethod> written;
  for (int i = 0; i < 4; ++i) written.push_back(kMethods[(data[0] >> (2 * i)) & 3]);
  const std::uint32_t seed = data[1] | (std::uint32_t{data[2]} << 8);
  std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);

  // The method each decoded response answered, following the codec's queue rules.
  std::vector<HttpMethod> answered;
  std::vector<std::shared_ptr<HttpRequest>> requests;
  {
    // Replay the queue over the decoded messages to learn their methods.
    HttpResponseCodec codec;
    for (auto m : written) codec.expectResponse(m);
    std::deque<HttpMethod> queue(written.begin(), written.end());
    ByteBuf buffer(asBytes(input));
    try {
      while (true) {
        DecoderResult r = codec.decode(buffer);
        if (!r.isDone) r = codec.decodeEnd(buffer);
        if (!r.isDone) break;
        int code = static_cast<HttpResponse&>(*r.message).status.code;
        answered.push_back(queue.empty() ? HttpMethod::get : queue.front());
        if ((code >= 200 || code == 101) && !queue.empty()) queue.pop_front();
      }
    } catch (const ProxyException&) {
    }
  }

  fuzz::checkHttp(
      input, seed, true,
      [&](int index) {
        auto codec = std::make_unique<HttpResponseCodec>();
        if (index < 0) {
          for (auto m : written) codec->expectResponse(m);
        } else {
          codec->expectResponse(answered[static_cast<std::size_t>(index)]);
        }
        return codec;
      },
      [] { return std::make_unique<HttpResponseCodec>(); },
      [&](HttpMessage& m, int index) {
        auto request = std::make_shared<HttpRequest>(answered[static_cast<std::size_t>(index)], "/");
        requests.push_back(request);
        static_cast<HttpResponse&>(m).request = request;
      });
  return 0;
}
