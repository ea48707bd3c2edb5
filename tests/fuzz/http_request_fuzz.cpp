#include "fuzz/http_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumiqo;
  if (size < 2) return 0;
  const std::uint32_t seed = data[0] | (std::uint32_t{data[1]} << 8);
  std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  fuzz::checkHttp(
      input, seed, false, [](int) { return std::make_unique<HttpRequestCodec>(); },
      [] { return std::make_unique<HttpRequestCodec>(); }, [](HttpMessage&, int) {});
  return 0;
}
