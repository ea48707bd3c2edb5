#include "ui/tools/rule_checks_model.h"

#include <algorithm>

#include "base/strings.h"
#include "l10n/app_localizations.h"
#include "l10n/texts_editors.h"
#include "network/util/regexp.h"
#include "ui/toolbox/regexp_model.h"
#include "ui/tools/rewrite_replace_model.h"
#include "ui/tools/rewrite_rule_edit_model.h"
#include "ui/tools/rewrite_update_model.h"

namespace lumiqo::ui::tools {

namespace texts = l10n::texts_editors;

namespace {

// The header rules of the engine's writers: a name is a token, a value holds no line end or NUL.
bool isTokenCharacter(char c) {
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alnum || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

constexpr std::string_view kValueBreakers("\r\n\0", 3);

// At most 80 characters of a name, control characters written as \xNN.
QString shown(std::string_view text) {
  std::string out;
  std::size_t characters = 0;
  std::size_t at = 0;
  for (; at < text.size() && characters < 80; ++at) {
    const auto u = static_cast<unsigned char>(text[at]);
    if ((u & 0xC0) != 0x80) ++characters;
    if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += text[at];
    }
  }
  // Whole characters only: the rest of one cut at the limit goes too.
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) out += text[at++];
  if (at < text.size()) out += "...";
  return QString::fromStdString(out);
}

// "a line feed at character 5" of the value's first breaker, in the active language.
std::optional<QString> valueProblem(const QString& name, std::string_view value) {
  const auto at = value.find_first_of(kValueBreakers);
  if (at == std::string_view::npos) return std::nullopt;
  // The place a user counts: characters, not bytes.
  std::size_t character = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80) ++character;
  }
  const l10n::Text& what = value[at] == '\n'   ? texts::aLineFeed
                           : value[at] == '\r' ? texts::aCarriageReturn
                                               : texts::aNulCharacter;
  return l10n::tr(texts::invalidHeaderValue).arg(name, QString::number(character), l10n::tr(what));
}

bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }
bool isBlank(const std::optional<std::string>& text) { return !text || trimView(*text).empty(); }

std::optional<QString> patternProblem(const std::string& pattern, bool ignoreCase) {
  RegExp::Flags flags;
  flags.ignoreCase = ignoreCase;
  try {
    RegExp::compile(pattern, flags);
  } catch (const std::exception& e) {
    return toolbox::invalidRegExpText(e);
  }
  return std::nullopt;
}

bool hasKind(RuleType ruleType, RewriteType kind) {
  if (ruleType == RuleType::requestUpdate || ruleType == RuleType::responseUpdate) {
    const auto& kinds = RewriteUpdateModel::kindsOf(ruleType);
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  }
  const auto& actions = RewriteReplaceModel::actionsOf(ruleType);
  return std::any_of(actions.begin(), actions.end(), [kind](const auto& action) { return action.type == kind; });
}

bool isUpdateKind(RewriteType kind) {
  switch (kind) {
    case RewriteType::updateBody:
    case RewriteType::addQueryParam:
    case RewriteType::removeQueryParam:
    case RewriteType::updateQueryParam:
    case RewriteType::addHeader:
    case RewriteType::removeHeader:
    case RewriteType::updateHeader: return true;
    default: return false;
  }
}

}  // namespace

std::optional<QString> headerFieldProblem(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenCharacter)) {
    return l10n::tr(texts::invalidHeaderName).arg(shown(name));
  }
  return valueProblem(QString::fromStdString(std::string(name)), value);
}

std::optional<ItemProblem> itemProblem(const RewriteItem& item, RuleType ruleType) {
  if (item.isUnreadable()) return std::nullopt;
  if (!hasKind(ruleType, item.type)) {
    return ItemProblem{ItemField::kind, l10n::tr(texts::notAnActionOf)
                                            .arg(QString::fromStdString(getDescribe(item.type, l10n::isZh())),
                                                 RewriteRuleEditModel::typeEntry(ruleType))};
  }
  const auto key = itemText(item, "key");
  const auto value = itemText(item, "value");
  if (isUpdateKind(item.type) && RewriteUpdateAddModel::infoOf(item.type).keyRequired && isEmpty(key)) {
    return ItemProblem{ItemField::key, l10n::tr(texts::cannotBeEmpty)};
  }
  auto at = [](ItemField field, std::optional<QString> text) -> std::optional<ItemProblem> {
    if (!text) return std::nullopt;
    return ItemProblem{field, *text};
  };
  switch (item.type) {
    case RewriteType::redirect:
      if (QString::fromStdString(itemText(item, "redirectUrl").value_or("")).trimmed().isEmpty()) {
        return ItemProblem{ItemField::redirectUrl, l10n::join({texts::redirect, texts::urlWord, texts::cannotBeEmpty})};
      }
      return std::nullopt;
    case RewriteType::replaceRequestHeader:
    case RewriteType::replaceResponseHeader: {
      auto map = item.headers();
      if (!map) return std::nullopt;
      for (const auto& [name, text] : *map) {
        if (auto problem = headerFieldProblem(name, text)) return ItemProblem{ItemField::headers, *problem};
      }
      return std::nullopt;
    }
    case RewriteType::updateBody: return at(ItemField::key, patternProblem(*key, false));
    case RewriteType::updateQueryParam:
      return isBlank(key) ? std::nullopt : at(ItemField::key, patternProblem(*key, false));
    case RewriteType::removeQueryParam:
      return isBlank(value) ? std::nullopt : at(ItemField::value, patternProblem(*value, false));
    case RewriteType::removeHeader:
      return isBlank(value) ? std::nullopt : at(ItemField::value, patternProblem(*value, false));
    case RewriteType::addHeader: {
      auto problem = headerFieldProblem(*key, value.value_or(""));
      if (!problem) return std::nullopt;
      // A bad name is the key's; anything else is the value's.
      return ItemProblem{headerFieldProblem(*key, "") ? ItemField::key : ItemField::value, *problem};
    }
    case RewriteType::updateHeader:
      // The replacement goes into a "name: value" line, which must stay one line.
      if (!isBlank(key)) {
        if (auto problem = patternProblem(*key, true)) return ItemProblem{ItemField::key, *problem};
      }
      return at(ItemField::value, valueProblem(l10n::tr(texts::replace), value.value_or("")));
    default: return std::nullopt;
  }
}

std::optional<QString> urlProblem(const QString& url) {
  if (url.isEmpty()) return l10n::tr(texts::cannotBeEmpty);
  try {
    RegExp::compile(RequestRewriteRule::patternOf(url.toStdString()));
  } catch (const std::exception& e) {
    return l10n::tr(texts::invalidUrl) + QString::fromUtf8(e.what());
  }
  return std::nullopt;
}

std::optional<QString> itemsProblem(RuleType ruleType, const RewriteItems& items) {
  for (const RewriteItem& item : items) {
    if (auto problem = itemProblem(item, ruleType)) {
      if (problem->field == ItemField::kind) return problem->text;  // it names the kind itself
      return QString::fromStdString(getDescribe(item.type, l10n::isZh())) + QStringLiteral(": ") + problem->text;
    }
  }
  return std::nullopt;
}

std::optional<QString> ruleProblem(const RequestRewriteRule& rule, const RewriteItems& items) {
  if (auto problem = urlProblem(QString::fromStdString(rule.url))) return QStringLiteral("URL: ") + *problem;
  return itemsProblem(rule.type, items);
}

}  // namespace lumiqo::ui::tools
