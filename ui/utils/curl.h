// The curl command on the clipboard turned into a request: a command written one option per line,
// lines continued by a trailing backslash and option values in single quotes (the form browsers
// copy). Plain C++ over the engine's message model, without Qt.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "network/http/http_message.h"

namespace lumiqo::curl {

// The request of a curl command: -H/--header headers, -d/--data/--data-raw body (a value may run
// over several lines), -X/--request method and the quoted URL (percent-decoded). A body with the
// method GET makes it POST. Fails with std::invalid_argument when an -X value is no method name.
std::shared_ptr<HttpRequest> parseCurl(std::string_view text);

// A header text split at its first ":" into the trimmed name and value; nothing without ":".
std::optional<std::pair<std::string, std::string>> split(std::string_view header);

// The position of the first single quote not preceded by a backslash (0 when the text starts with
// one), or -1 when there is none.
int endIndex(std::string_view text);

// The text percent-decoded as a URI component: "%XX" sequences become bytes ("+" stays "+") and
// the result must be UTF-8. Nothing when a "%" has no two hex digits or the bytes are no UTF-8.
std::optional<std::string> decodeUriComponent(std::string_view text);

}  // namespace lumiqo::curl
