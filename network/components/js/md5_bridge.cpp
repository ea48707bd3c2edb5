#include "network/components/js/md5_bridge.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace lumiqo::Md5Bridge {

namespace {

// Typed arrays and buffers travel as plain arrays of their numbers.
constexpr const char* kScript = R"JS(
(function () {
  const send = sendMessage;
  function plain(value) {
    if (value === undefined) return null;
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value instanceof DataView) return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    if (ArrayBuffer.isView(value)) return Array.from(value);
    return value;
  }
  globalThis.md5 = function md5(input) { return send("md5", JSON.stringify(plain(input))); };
})();
)JS";

}  // namespace

std::string md5Hex(ByteView bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

Bytes md5Input(const Json& input) {
  if (auto bytes = jsByteArray(input)) return *bytes;
  return toBytes(jsDisplayText(input));
}

void registerMd5(JsEngine& engine) {
  if (engine.hasHandler("md5")) return;
  engine.addSetupScript(kScript, "md5.js");
  engine.setHandler("md5", [](const Json& input) -> JsReply { return Json(md5Hex(md5Input(input))); });
}

}  // namespace lumiqo::Md5Bridge
