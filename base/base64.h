// Base64 (RFC 4648, standard alphabet with padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace lumiqo {

std::string base64Encode(ByteView bytes);
// Appends the Base64 form of `bytes` to `out` (written in place, for megabytes of a body).
void appendBase64(std::string& out, ByteView bytes);
// Nothing when the text is not valid padded Base64 (white space is not skipped).
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace lumiqo
