#define PCRE2_CODE_UNIT_WIDTH 8
#include "network/util/regexp.h"

#include <pcre2.h>

namespace lumiqo {

struct RegExp::Impl {
  std::string source;
  Flags flags;
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }
};

RegExp RegExp::compile(std::string_view pattern, Flags flags) {
  uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY | PCRE2_ALLOW_EMPTY_CLASS |
                     PCRE2_MATCH_UNSET_BACKREF;
  if (flags.ignoreCase) options |= PCRE2_CASELESS;
  if (flags.multiLine) options |= PCRE2_MULTILINE;
  if (flags.dotAll) options |= PCRE2_DOTALL;
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err,
                                   &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw RegExpError("Invalid regular expression: /" + std::string(pattern) + "/: " +
                      reinterpret_cast<const char*>(buf));
  }
  auto impl = std::make_shared<Impl>();
  impl->source = std::string(pattern);
  impl->flags = flags;
  impl->code = code;
  return RegExp(std::move(impl));
}

const std::string& RegExp::source() const { return impl_->source; }
const RegExp::Flags& RegExp::flags() const { return impl_->flags; }

std::optional<RegExpMatch> RegExp::exec(std::string_view text, std::size_t start) const {
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md, nullptr);
  if (rc < 0) {
    pcre2_match_data_free(md);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    throw RegExpError(std::string("Regular expression failed: ") + reinterpret_cast<const char*>(buf));
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  uint32_t count = pcre2_get_ovector_count(md);
  RegExpMatch m;
  m.index = ov[0];
  m.length = ov[1] - ov[0];
  for (uint32_t i = 0; i < count; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) m.groups.emplace_back(std::nullopt);
    else m.groups.emplace_back(std::string(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
  }
  pcre2_match_data_free(md);
  return m;
}

bool RegExp::test(std::string_view text) const { return exec(text).has_value(); }

std::vector<RegExpMatch> RegExp::matchAll(std::string_view text) const {
  std::vector<RegExpMatch> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto m = exec(text, pos);
    if (!m) break;
    pos = m->index + (m->length == 0 ? 1 : m->length);
    out.push_back(std::move(*m));
  }
  return out;
}

namespace {
std::string expand(std::string_view replacement, const RegExpMatch& m, std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c != '$' || i + 1 >= replacement.size()) {
      out.push_back(c);
      continue;
    }
    char n = replacement[i + 1];
    if (n == '$') {
      out.push_back('$');
      ++i;
    } else if (n == '&') {
      out += m.groups[0].value_or("");
      ++i;
    } else if (n == '`') {
      out += text.substr(0, m.index);
      ++i;
    } else if (n == '\'') {
      out += text.substr(m.index + m.length);
      ++i;
    } else if (n >= '0' && n <= '9') {
      std::size_t g = static_cast<std::size_t>(n - '0');
      std::size_t used = 1;
      if (i + 2 < replacement.size() && replacement[i + 2] >= '0' && replacement[i + 2] <= '9') {
        std::size_t g2 = g * 10 + static_cast<std::size_t>(replacement[i + 2] - '0');
        if (g2 > 0 && g2 < m.groups.size()) {
          g = g2;
          used = 2;
        }
      }
      if (g > 0 && g < m.groups.size()) {
        out += m.groups[g].value_or("");
        i += used;
      } else {
        out.push_back(c);
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}
}  // namespace

std::string RegExp::replace(std::string_view text, std::string_view replacement) const {
  if (impl_->flags.global) return replaceAll(text, replacement);
  auto m = exec(text);
  if (!m) return std::string(text);
  return std::string(text.substr(0, m->index)) + expand(replacement, *m, text) +
         std::string(text.substr(m->index + m->length));
}

std::string RegExp::replaceAll(std::string_view text, std::string_view replacement) const {
  std::string out;
  std::size_t last = 0;
  for (const auto& m : matchAll(text)) {
    out += text.substr(last, m.index - last);
    out += expand(replacement, m, text);
    last = m.index + m.length;
  }
  out += text.substr(last);
  return out;
}

}  // namespace lumiqo
