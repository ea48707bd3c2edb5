// Standard Base64 (RFC 4648 alphabet with "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "network/util/bytes.h"

namespace lumiqo::base64 {

std::string encode(ByteView bytes);

// Strict decoding: only the standard alphabet, the length a multiple of four and at most two
// "=" at the end. Throws FormatException (network/util/strings.h) on anything else.
Bytes decode(std::string_view text);

}  // namespace lumiqo::base64
