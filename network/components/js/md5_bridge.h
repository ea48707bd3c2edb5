// The script function md5(input): the MD5 digest (RFC 1321) of a text or of bytes, as 32
// lower-case hexadecimal digits, computed by the host on the channel "md5".
#pragma once

#include <string>

#include "base/bytes.h"
#include "platform/js/js_engine.h"

namespace lumiqo::Md5Bridge {

// Installs the script side and the "md5" handler; does nothing when "md5" is already handled.
void registerMd5(JsEngine& engine);

std::string md5Hex(ByteView bytes);

// What md5(input) digests for the decoded argument: a byte array (an array whose first element is
// an integer; each element must be one) as its bytes, anything else as the UTF-8 of its text form.
Bytes md5Input(const Json& input);

}  // namespace lumiqo::Md5Bridge
