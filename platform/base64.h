// Standard Base64 (RFC 4648, with padding) for the stored forms of protected secrets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumiqo::platform {

std::string base64Encode(std::string_view bytes);
// Strict decoding: the standard alphabet, padded to a multiple of four, nothing else.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace lumiqo::platform
