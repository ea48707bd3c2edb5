// The URL parser and the query helpers: a parsed URL written back parses to the same URL and
// writes the same text again, percent-encoding round-trips, and a URL built with parameters
// parses again with those parameters in its query.
#include <sstream>

#include "fuzz/fuzz_util.h"
#include "network/util/uri.h"

namespace {

std::string describe(const lumiqo::Url& u) {
  std::ostringstream os;
  auto opt = [](const std::optional<std::string>& s) { return s ? "[" + *s + "]" : std::string("-"); };
  os << "scheme [" << u.scheme << "] user " << opt(u.userInfo) << " host [" << u.host << "] port "
     << (u.port ? std::to_string(*u.port) : "-") << " path [" << u.path << "] query " << opt(u.query) << " fragment "
     << opt(u.fragment);
  return os.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumiqo;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  fuzz::require(percentDecode(encodeUriComponent(text), false) == text, "encodeUriComponent does not decode back", text,
                encodeUriComponent(text));
  fuzz::require(percentDecode(encodeQueryComponent(text), true) == text, "encodeQueryComponent does not decode back",
                text, encodeQueryComponent(text));

  std::optional<Url> url = Url::parse(text);
  if (!url) return 0;
  fuzz::require(!url->port || (*url->port >= 0 && *url->port <= 65535), "a port out of range", "", describe(*url));
  const std::string written = url->toString();
  std::optional<Url> again = Url::parse(written);
  fuzz::require(again.has_value(), "a parsed URL written back does not parse", describe(*url), written);
  fuzz::require(describe(*again) == describe(*url), "a URL written back parses differently", describe(*url),
                describe(*again));
  fuzz::require(again->toString() == written, "a URL is not written back the same", written, again->toString());

  // The query's own parameters, and one more, merged into the URL.
  TextMap params = url->query ? parseQuery(*url->query) : TextMap{};
  params["fuzz"] = std::string(text.substr(0, 16));
  const std::string built = UriBuild::build(text, &params);
  std::optional<Url> rebuilt = Url::parse(built);
  fuzz::require(rebuilt.has_value(), "a built URL does not parse", text, built);
  TextMap query = rebuilt->query ? parseQuery(*rebuilt->query) : TextMap{};
  for (const auto& [name, value] : params) {
    auto found = query.find(name);
    fuzz::require(found != query.end() && found->second == value, "a parameter is lost in the built URL",
                  name + "=" + value, built);
  }
  return 0;
}
