// Brotli encoding for fixtures (the engine itself only decodes Brotli).
#pragma once

#include <string_view>

#include <brotli/encode.h>

#include "base/bytes.h"

inline lumiqo::Bytes brotliEncodeForTest(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  lumiqo::Bytes out(size);
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}
