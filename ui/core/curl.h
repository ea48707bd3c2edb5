// A curl command turned into a request, read as the shell would: bash words (single quotes,
// double quotes with their backslash rules, $'…', backslash-newline) or the Windows cmd form that
// browsers copy (^ escapes and continuations, ^"…^" quoting), options in any order, several per
// line. Plain C++ over the engine's message model, without Qt.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network/http/http_message.h"

namespace lumiqo::curl {

// Why a command cannot become a request; `detail` names the piece at fault (an option, a scheme,
// a file name), for a message in the user's language.
class ImportError : public std::invalid_argument {
 public:
  enum class Reason {
    notCurl,        // the first word is not curl
    unclosedQuote,  // a quote is opened and never closed
    noUrl,          // no address at all
    notHttp,        // an address of another scheme (detail: the scheme)
    badUrl,         // an address that is no URL (detail: the address)
    unknownOption,  // an option curl has not or that cannot be honoured here (detail: the option)
    missingValue,   // an option at the end without its value (detail: the option)
    fileNotRead,    // a value read from a file, which the import does not do (detail: the option)
    badMethod,      // an -X value that is no method (detail: the value)
    formAndData,    // -F together with -d
  };
  ImportError(Reason reason, std::string detail);
  Reason reason() const { return reason_; }
  const std::string& detail() const { return detail_; }

 private:
  Reason reason_;
  std::string detail_;
};

// The words of a command line as the shell hands them to the program: bash rules, or cmd.exe's
// and the C runtime's rules when the text is in the Windows form. ImportError for a quote that is
// never closed.
std::vector<std::string> splitWords(std::string_view text);

// True when the text is in the Windows cmd form: a caret outside bash quotes before a double
// quote or at a line's end.
bool isWindowsForm(std::string_view text);

// The request curl would send for the command: -X/--request, -H/--header, -d/--data/--data-ascii/
// --data-binary/--data-raw and --data-urlencode (joined with "&"), -F/--form and --form-string
// (a multipart body), -u/--user (Basic), -b/--cookie, -A/--user-agent, -e/--referer, -I/--head,
// -G/--get, --compressed and --url; flags that change nothing about the request (-k, -L, -s, -x
// with its value...) are accepted and ignored. The URL stays as written. Throws ImportError.
std::shared_ptr<HttpRequest> parseCurl(std::string_view text);

// A header text split at its first ":" into the trimmed name and value; nothing without ":".
std::optional<std::pair<std::string, std::string>> split(std::string_view header);

// The text percent-decoded as a URI component: "%XX" sequences become bytes ("+" stays "+") and
// the result must be UTF-8. Nothing when a "%" has no two hex digits or the bytes are no UTF-8.
std::optional<std::string> decodeUriComponent(std::string_view text);

}  // namespace lumiqo::curl
