#include "ui/core/curl.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <random>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/strings.h"
#include "network/util/uri.h"

namespace lumiqo::curl {

ImportError::ImportError(Reason reason, std::string detail)
    : std::invalid_argument(detail.empty() ? std::string("curl import failed") : "curl import failed: " + detail),
      reason_(reason),
      detail_(std::move(detail)) {}

namespace {

using Reason = ImportError::Reason;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- bash words ----

// The length of a line break at `i` ("\n" or "\r\n"), 0 when there is none.
std::size_t lineBreakAt(std::string_view s, std::size_t i) {
  if (i < s.size() && s[i] == '\n') return 1;
  if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') return 2;
  return 0;
}

// Reads up to `max` digits of the given base from `i`; the value and how many were read.
std::pair<std::uint32_t, std::size_t> digits(std::string_view s, std::size_t i, std::size_t max, int base) {
  std::uint32_t value = 0;
  std::size_t n = 0;
  while (n < max && i + n < s.size()) {
    const int d = hexDigit(s[i + n]);
    if (d < 0 || d >= base) break;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    ++n;
  }
  return {value, n};
}

// The body of $'…' from `i` (after the opening quote) into `word`; returns the index after the
// closing quote.
std::size_t ansiQuoted(std::string_view s, std::size_t i, std::string& word) {
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\'') return i + 1;
    if (c != '\\' || i + 1 >= s.size()) {
      word.push_back(c);
      ++i;
      continue;
    }
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'a': word.push_back('\a'); continue;
      case 'b': word.push_back('\b'); continue;
      case 'e':
      case 'E': word.push_back('\x1b'); continue;
      case 'f': word.push_back('\f'); continue;
      case 'n': word.push_back('\n'); continue;
      case 'r': word.push_back('\r'); continue;
      case 't': word.push_back('\t'); continue;
      case 'v': word.push_back('\v'); continue;
      case '\\':
      case '\'':
      case '"':
      case '?': word.push_back(e); continue;
      case 'c':
        if (i < s.size()) word.push_back(static_cast<char>(s[i++] & 0x1f));
        continue;
      case 'x':
      case 'u':
      case 'U': {
        const auto [value, n] = digits(s, i, e == 'x' ? 2 : e == 'u' ? 4 : 8, 16);
        if (n == 0) {
          word.push_back('\\');
          word.push_back(e);
          continue;
        }
        i += n;
        if (e == 'x')
          word.push_back(static_cast<char>(value));
        else
          appendUtf8(word, static_cast<char32_t>(value));
        continue;
      }
      default:
        if (e >= '0' && e <= '7') {
          const auto [value, n] = digits(s, i - 1, 3, 8);
          i += n - 1;
          word.push_back(static_cast<char>(value & 0xff));
          continue;
        }
        word.push_back('\\');
        word.push_back(e);
    }
  }
  throw ImportError(Reason::unclosedQuote, "$'");
}

// The body of "…" from `i` into `word`: a backslash escapes only $ ` " \ and a line break.
std::size_t doubleQuoted(std::string_view s, std::size_t i, std::string& word) {
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\' && i + 1 < s.size()) {
      if (std::size_t lb = lineBreakAt(s, i + 1)) {
        i += 1 + lb;
        continue;
      }
      const char e = s[i + 1];
      if (e == '$' || e == '`' || e == '"' || e == '\\') {
        word.push_back(e);
        i += 2;
        continue;
      }
    }
    word.push_back(c);
    ++i;
  }
  throw ImportError(Reason::unclosedQuote, "\"");
}

std::vector<std::string> bashWords(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  auto finish = [&] {
    if (inWord) words.push_back(std::move(word));
    word.clear();
    inWord = false;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      if (std::size_t lb = lineBreakAt(s, i + 1)) {
        i += 1 + lb;  // a continuation joins the lines
        continue;
      }
      word.push_back(s[i + 1]);
      inWord = true;
      i += 2;
      continue;
    }
    if (isBlank(c)) {
      finish();
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const std::size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) throw ImportError(Reason::unclosedQuote, "'");
      word.append(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '\'') {
      i = ansiQuoted(s, i + 2, word);
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '"') {
      i = doubleQuoted(s, i + 2, word);  // $"…" is read as "…"
    } else if (c == '"') {
      i = doubleQuoted(s, i + 1, word);
    } else {
      word.push_back(c);
      ++i;
    }
  }
  finish();
  return words;
}

// ---- Windows words ----

// cmd.exe's pass: outside its own quotes a caret takes the next character as it is, and a caret
// at a line's end drops the line break and takes the first character of the next line as it is
// (so "^" + two line breaks is one line break); quotes are handed on to the program.
std::string cmdPass(std::string_view s) {
  std::string out;
  bool quoted = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '^' && !quoted) {
      if (++i >= s.size()) break;  // a caret at the very end continues nothing
      if (std::size_t lb = lineBreakAt(s, i)) {
        i += lb;
        if (i >= s.size()) break;
        if (std::size_t lb2 = lineBreakAt(s, i)) {
          out.push_back('\n');
          i += lb2;
          continue;
        }
      }
      out.push_back(s[i++]);
      continue;
    }
    if (c == '"') quoted = !quoted;
    out.push_back(c);
    ++i;
  }
  return out;
}

// The C runtime's split of a command line: blanks outside quotes separate words, a quote toggles
// quoting ("" inside quotes is one quote), 2n backslashes before a quote give n and the quote
// counts, 2n+1 give n and a plain quote; other backslashes are plain.
std::vector<std::string> runtimeWords(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i + n < s.size() && s[i + n] == '\\') ++n;
      inWord = true;
      if (i + n < s.size() && s[i + n] == '"') {
        word.append(n / 2, '\\');
        if (n % 2 == 1) {
          word.push_back('"');
          i += n + 1;
        } else {
          i += n;  // the quote is read next
        }
      } else {
        word.append(n, '\\');
        i += n;
      }
      continue;
    }
    if (c == '"') {
      inWord = true;
      if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
        word.push_back('"');
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    if (isBlank(c) && !quoted) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    word.push_back(c);
    inWord = true;
    ++i;
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// ---- options ----

enum class Action {
  request,
  header,
  data,
  dataRaw,
  dataUrlencode,
  form,
  formString,
  user,
  cookie,
  userAgent,
  referer,
  head,
  get,
  compressed,
  url,
  ignoredValue,
  ignoredFlag,
};

struct Option {
  std::string_view longName;
  char shortName;
  bool takesValue;
  Action action;
};

// What the import reads, and the options it accepts because they change nothing about the
// request itself (transfer, output, TLS and proxy settings).
constexpr std::array kOptions = {
    Option{"request", 'X', true, Action::request},
    Option{"header", 'H', true, Action::header},
    Option{"data", 'd', true, Action::data},
    Option{"data-ascii", 0, true, Action::data},
    Option{"data-binary", 0, true, Action::data},
    Option{"data-raw", 0, true, Action::dataRaw},
    Option{"data-urlencode", 0, true, Action::dataUrlencode},
    Option{"form", 'F', true, Action::form},
    Option{"form-string", 0, true, Action::formString},
    Option{"user", 'u', true, Action::user},
    Option{"cookie", 'b', true, Action::cookie},
    Option{"user-agent", 'A', true, Action::userAgent},
    Option{"referer", 'e', true, Action::referer},
    Option{"head", 'I', false, Action::head},
    Option{"get", 'G', false, Action::get},
    Option{"compressed", 0, false, Action::compressed},
    Option{"url", 0, true, Action::url},
    // Accepted, with their values, and ignored.
    Option{"proxy", 'x', true, Action::ignoredValue},
    Option{"proxy-user", 'U', true, Action::ignoredValue},
    Option{"output", 'o', true, Action::ignoredValue},
    Option{"max-time", 'm', true, Action::ignoredValue},
    Option{"connect-timeout", 0, true, Action::ignoredValue},
    Option{"write-out", 'w', true, Action::ignoredValue},
    Option{"cacert", 0, true, Action::ignoredValue},
    Option{"capath", 0, true, Action::ignoredValue},
    Option{"cert", 'E', true, Action::ignoredValue},
    Option{"key", 0, true, Action::ignoredValue},
    Option{"cert-type", 0, true, Action::ignoredValue},
    Option{"key-type", 0, true, Action::ignoredValue},
    Option{"pass", 0, true, Action::ignoredValue},
    Option{"resolve", 0, true, Action::ignoredValue},
    Option{"connect-to", 0, true, Action::ignoredValue},
    Option{"interface", 0, true, Action::ignoredValue},
    Option{"retry", 0, true, Action::ignoredValue},
    Option{"retry-delay", 0, true, Action::ignoredValue},
    Option{"retry-max-time", 0, true, Action::ignoredValue},
    Option{"max-redirs", 0, true, Action::ignoredValue},
    Option{"limit-rate", 0, true, Action::ignoredValue},
    Option{"cookie-jar", 'c', true, Action::ignoredValue},
    Option{"dump-header", 'D', true, Action::ignoredValue},
    Option{"trace", 0, true, Action::ignoredValue},
    Option{"trace-ascii", 0, true, Action::ignoredValue},
    Option{"stderr", 0, true, Action::ignoredValue},
    Option{"keepalive-time", 0, true, Action::ignoredValue},
    Option{"local-port", 0, true, Action::ignoredValue},
    Option{"ciphers", 0, true, Action::ignoredValue},
    Option{"tls-max", 0, true, Action::ignoredValue},
    Option{"noproxy", 0, true, Action::ignoredValue},
    Option{"socks5", 0, true, Action::ignoredValue},
    Option{"socks5-hostname", 0, true, Action::ignoredValue},
    Option{"speed-limit", 'Y', true, Action::ignoredValue},
    Option{"speed-time", 'y', true, Action::ignoredValue},
    Option{"expect100-timeout", 0, true, Action::ignoredValue},
    Option{"dns-servers", 0, true, Action::ignoredValue},
    Option{"insecure", 'k', false, Action::ignoredFlag},
    Option{"location", 'L', false, Action::ignoredFlag},
    Option{"location-trusted", 0, false, Action::ignoredFlag},
    Option{"silent", 's', false, Action::ignoredFlag},
    Option{"show-error", 'S', false, Action::ignoredFlag},
    Option{"verbose", 'v', false, Action::ignoredFlag},
    Option{"include", 'i', false, Action::ignoredFlag},
    Option{"fail", 'f', false, Action::ignoredFlag},
    Option{"fail-with-body", 0, false, Action::ignoredFlag},
    Option{"progress-bar", '#', false, Action::ignoredFlag},
    Option{"no-progress-meter", 0, false, Action::ignoredFlag},
    Option{"no-buffer", 'N', false, Action::ignoredFlag},
    Option{"globoff", 'g', false, Action::ignoredFlag},
    Option{"ipv4", '4', false, Action::ignoredFlag},
    Option{"ipv6", '6', false, Action::ignoredFlag},
    Option{"http1.0", '0', false, Action::ignoredFlag},
    Option{"http1.1", 0, false, Action::ignoredFlag},
    Option{"http2", 0, false, Action::ignoredFlag},
    Option{"http2-prior-knowledge", 0, false, Action::ignoredFlag},
    Option{"http3", 0, false, Action::ignoredFlag},
    Option{"tlsv1", '1', false, Action::ignoredFlag},
    Option{"tlsv1.0", 0, false, Action::ignoredFlag},
    Option{"tlsv1.1", 0, false, Action::ignoredFlag},
    Option{"tlsv1.2", 0, false, Action::ignoredFlag},
    Option{"tlsv1.3", 0, false, Action::ignoredFlag},
    Option{"ssl", 0, false, Action::ignoredFlag},
    Option{"ssl-reqd", 0, false, Action::ignoredFlag},
    Option{"ssl-no-revoke", 0, false, Action::ignoredFlag},
    Option{"proxy-insecure", 0, false, Action::ignoredFlag},
    Option{"path-as-is", 0, false, Action::ignoredFlag},
    Option{"raw", 0, false, Action::ignoredFlag},
    Option{"tcp-nodelay", 0, false, Action::ignoredFlag},
    Option{"tcp-fastopen", 0, false, Action::ignoredFlag},
    Option{"remote-name", 'O', false, Action::ignoredFlag},
    Option{"remote-header-name", 'J', false, Action::ignoredFlag},
    Option{"remote-time", 'R', false, Action::ignoredFlag},
    Option{"create-dirs", 0, false, Action::ignoredFlag},
    Option{"proxytunnel", 'p', false, Action::ignoredFlag},
    Option{"basic", 0, false, Action::ignoredFlag},
    Option{"no-keepalive", 0, false, Action::ignoredFlag},
    Option{"no-sessionid", 0, false, Action::ignoredFlag},
    Option{"no-alpn", 0, false, Action::ignoredFlag},
    Option{"no-npn", 0, false, Action::ignoredFlag},
    Option{"cert-status", 0, false, Action::ignoredFlag},
    Option{"styled-output", 0, false, Action::ignoredFlag},
    Option{"suppress-connect-headers", 0, false, Action::ignoredFlag},
    Option{"retry-connrefused", 0, false, Action::ignoredFlag},
    Option{"retry-all-errors", 0, false, Action::ignoredFlag},
    Option{"disable", 'q', false, Action::ignoredFlag},
};

const Option* longOption(std::string_view name) {
  for (const Option& o : kOptions) {
    if (o.longName == name) return &o;
  }
  // "--no-<flag>" switches a flag off.
  if (name.starts_with("no-")) {
    for (const Option& o : kOptions) {
      if (!o.takesValue && o.longName == name.substr(3)) return &o;
    }
  }
  return nullptr;
}

const Option* shortOption(char name) {
  for (const Option& o : kOptions) {
    if (o.shortName == name) return &o;
  }
  return nullptr;
}

// curl's --data-urlencode escaping: a blank as "+", everything else but letters, digits and
// -._~ as %XX.
std::string urlEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string boundary() {
  static const char* hex = "0123456789abcdef";
  std::random_device random;
  std::string out(24, '-');
  for (int i = 0; i < 16; ++i) out.push_back(hex[random() % 16]);
  return out;
}

struct FormPart {
  std::string name;
  std::string value;
  std::string type;
};

struct Command {
  std::optional<HttpMethod> method;
  std::optional<std::string> url;
  // -H headers in order; a value of none removes the header curl would add itself.
  std::vector<std::pair<std::string, std::optional<std::string>>> headers;
  std::vector<std::string> data;
  std::vector<FormPart> form;
  std::optional<std::string> user, userAgent, referer;
  std::vector<std::string> cookies;
  bool head = false;
  bool get = false;
  bool compressed = false;

  void header(std::string_view text) {
    if (auto pair = split(text)) {
      if (pair->second.empty())
        headers.emplace_back(pair->first, std::nullopt);
      else
        headers.emplace_back(pair->first, pair->second);
    } else if (!text.empty() && text.back() == ';') {
      headers.emplace_back(trim(text.substr(0, text.size() - 1)), std::string());  // "Name;" sends it empty
    }
  }

  void urlEncoded(const std::string& option, std::string_view value) {
    std::size_t mark = value.find('=');
    if (mark == std::string_view::npos) mark = value.find('@');
    if (mark == std::string_view::npos) {
      data.push_back(urlEncode(value));
      return;
    }
    if (value[mark] == '@') throw ImportError(Reason::fileNotRead, option);
    const std::string_view name = value.substr(0, mark);
    const std::string encoded = urlEncode(value.substr(mark + 1));
    data.push_back(name.empty() ? encoded : std::string(name) + "=" + encoded);
  }

  void formPart(const std::string& option, std::string_view value, bool literal) {
    const std::size_t eq = value.find('=');
    if (eq == std::string_view::npos) throw ImportError(Reason::unknownOption, option + " " + std::string(value));
    FormPart part{std::string(value.substr(0, eq)), std::string(value.substr(eq + 1)), {}};
    if (!literal) {
      if (part.value.starts_with('@') || part.value.starts_with('<')) throw ImportError(Reason::fileNotRead, option);
      // ";type=…" after the value gives the part its type; other parameters are dropped.
      const std::size_t semi = part.value.find(';');
      if (semi != std::string::npos) {
        const std::string params = part.value.substr(semi + 1);
        part.value.resize(semi);
        std::size_t start = 0;
        while (start <= params.size()) {
          std::size_t end = params.find(';', start);
          if (end == std::string::npos) end = params.size();
          const std::string_view param = trimView(std::string_view(params).substr(start, end - start));
          if (param.starts_with("type=")) part.type = std::string(param.substr(5));
          start = end + 1;
        }
      }
    }
    form.push_back(std::move(part));
  }

  void apply(const Option& option, const std::string& name, const std::string& value) {
    switch (option.action) {
      case Action::request: try { method = methodValueOf(Strings::trimWrap(trimView(value)));
        } catch (const std::exception&) {
          throw ImportError(Reason::badMethod, value);
        }
        return;
      case Action::header: header(value); return;
      case Action::data:
        if (value.starts_with('@')) throw ImportError(Reason::fileNotRead, name);
        data.push_back(value);
        return;
      case Action::dataRaw: data.push_back(value); return;
      case Action::dataUrlencode: urlEncoded(name, value); return;
      case Action::form: formPart(name, value, false); return;
      case Action::formString: formPart(name, value, true); return;
      case Action::user: user = value; return;
      case Action::cookie:
        // Without "=" curl reads the value as the name of a cookie file.
        if (value.find('=') == std::string::npos) throw ImportError(Reason::fileNotRead, name);
        cookies.push_back(value);
        return;
      case Action::userAgent: userAgent = value; return;
      case Action::referer: {
        std::string text = value;
        if (text.ends_with(";auto")) text.resize(text.size() - 5);
        if (!text.empty()) referer = text;
        return;
      }
      case Action::head: head = !name.starts_with("--no-"); return;
      case Action::get: get = !name.starts_with("--no-"); return;
      case Action::compressed: compressed = !name.starts_with("--no-"); return;
      case Action::url:
        if (!url) url = value;
        return;
      case Action::ignoredValue:
      case Action::ignoredFlag: return;
    }
  }

  void read(const std::vector<std::string>& words) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      auto valueAfter = [&](const std::string& name) -> std::string {
        if (i + 1 >= words.size()) throw ImportError(Reason::missingValue, name);
        return words[++i];
      };
      if (word.starts_with("--") && word.size() > 2) {
        const Option* option = longOption(std::string_view(word).substr(2));
        if (!option) throw ImportError(Reason::unknownOption, word);
        apply(*option, word, option->takesValue ? valueAfter(word) : std::string());
        continue;
      }
      if (word.starts_with('-') && word.size() > 1) {
        // Short flags may share one word; the first that takes a value takes the rest of the
        // word, or the next word.
        for (std::size_t j = 1; j < word.size(); ++j) {
          const std::string name = std::string("-") + word[j];
          const Option* option = shortOption(word[j]);
          if (!option) throw ImportError(Reason::unknownOption, name);
          if (!option->takesValue) {
            apply(*option, name, {});
            continue;
          }
          apply(*option, name, j + 1 < word.size() ? word.substr(j + 1) : valueAfter(name));
          break;
        }
        continue;
      }
      if (!url) url = word;  // the first address counts
    }
  }

  std::string checkedUrl() const {
    if (!url || trimView(*url).empty()) throw ImportError(Reason::noUrl, {});
    std::string text = trim(*url);
    const std::size_t scheme = text.find("://");
    // Like curl, an address without a scheme is an http one.
    if (scheme == std::string::npos)
      text = "http://" + text;
    else if (!equalsIgnoreCase(text.substr(0, scheme), "http") && !equalsIgnoreCase(text.substr(0, scheme), "https")) {
      throw ImportError(Reason::notHttp, text.substr(0, scheme));
    }
    const auto parsed = Url::parse(text);
    if (!parsed || parsed->host.empty()) throw ImportError(Reason::badUrl, *url);
    return text;
  }

  bool hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
  }

  std::string multipartBody(const std::string& mark) const {
    std::string out;
    for (const FormPart& part : form) {
      out += "--" + mark + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"\r\n";
      if (!part.type.empty()) out += "Content-Type: " + part.type + "\r\n";
      out += "\r\n" + part.value + "\r\n";
    }
    out += "--" + mark + "--\r\n";
    return out;
  }

  std::shared_ptr<HttpRequest> build() const {
    if (!form.empty() && !data.empty()) throw ImportError(Reason::formAndData, {});
    std::string target = checkedUrl();
    std::string joined;
    for (const std::string& piece : data) {
      if (!joined.empty()) joined.push_back('&');
      joined += piece;
    }
    const bool hasBody = !data.empty() || !form.empty();
    HttpMethod chosen = head ? HttpMethod::head : get ? HttpMethod::get : hasBody ? HttpMethod::post : HttpMethod::get;
    if (get && !data.empty()) {
      target += (target.find('?') == std::string::npos ? "?" : "&") + joined;
    }
    if (method) chosen = *method;  // -X names the method whatever the data
    auto request = std::make_shared<HttpRequest>(chosen, target);

    // The headers curl adds itself, each unless a -H header of that name replaces or removes it.
    std::vector<std::pair<std::string, std::string>> own;
    if (user) {
      const std::string credentials = user->find(':') == std::string::npos ? *user + ":" : *user;
      own.emplace_back("Authorization", "Basic " + base64Encode(asBytes(credentials)));
    }
    if (userAgent) own.emplace_back("User-Agent", *userAgent);
    own.emplace_back("Accept", "*/*");
    if (referer) own.emplace_back("Referer", *referer);
    if (!cookies.empty()) {
      std::string all;
      for (const std::string& c : cookies) all += (all.empty() ? "" : "; ") + c;
      own.emplace_back("Cookie", all);
    }
    if (compressed) own.emplace_back("Accept-Encoding", "deflate, gzip, br");
    std::string mark;
    if (!form.empty()) {
      mark = boundary();
      own.emplace_back("Content-Type", "multipart/form-data; boundary=" + mark);
    } else if (!data.empty() && !get) {
      own.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    for (const auto& [name, value] : own) {
      if (!hasHeader(name)) request->headers.add(name, value);
    }
    for (const auto& [name, value] : headers) {
      if (value) request->headers.add(name, *value);
    }
    if (!form.empty())
      request->body = toBytes(multipartBody(mark));
    else if (!get)
      request->body = toBytes(joined);
    else
      request->body = Bytes{};
    return request;
  }
};

}  // namespace

bool isWindowsForm(std::string_view s) {
  enum { plain, single, doubleQ, ansi } state = plain;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (state) {
      case plain:
        if (c == '\\')
          ++i;
        else if (c == '\'')
          state = single;
        else if (c == '"')
          state = doubleQ;
        else if (c == '$' && i + 1 < s.size() && s[i + 1] == '\'')
          state = ansi, ++i;
        else if (c == '^' && (i + 1 == s.size() || s[i + 1] == '"' || lineBreakAt(s, i + 1)))
          return true;
        break;
      case single:
        if (c == '\'') state = plain;
        break;
      case doubleQ:
      case ansi:
        if (c == '\\')
          ++i;
        else if ((state == doubleQ && c == '"') || (state == ansi && c == '\''))
          state = plain;
        break;
    }
  }
  return false;
}

std::vector<std::string> splitWords(std::string_view text) {
  if (isWindowsForm(text)) return runtimeWords(cmdPass(text));
  return bashWords(text);
}

std::shared_ptr<HttpRequest> parseCurl(std::string_view text) {
  const std::vector<std::string> words = splitWords(trimView(text));
  const bool curl = !words.empty() && (words[0] == "curl" || words[0] == "curl.exe" || words[0].ends_with("/curl") ||
                                       words[0].ends_with("\\curl.exe"));
  if (!curl) throw ImportError(Reason::notCurl, words.empty() ? std::string() : words[0]);
  Command command;
  command.read(words);
  return command.build();
}

std::optional<std::pair<std::string, std::string>> split(std::string_view header) {
  const std::size_t colon = header.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::make_pair(trim(header.substr(0, colon)), trim(header.substr(colon + 1)));
}

std::optional<std::string> decodeUriComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace lumiqo::curl
