#include "ui/tools/rewrite_replace_model.h"

#include "l10n/texts_editors.h"
#include "ui/tools/rule_checks_model.h"

namespace lumiqo::ui::tools {

namespace texts = l10n::texts_editors;

RewriteItemList shareItems(const RewriteItems& items) {
  RewriteItemList out;
  out.reserve(items.size());
  for (const RewriteItem& item : items) out.push_back(std::make_shared<RewriteItem>(item));
  return out;
}

RewriteItems copyItems(const RewriteItemList& items) {
  RewriteItems out;
  out.reserve(items.size());
  for (const RewriteItemRef& item : items) {
    if (item) out.push_back(*item);
  }
  return out;
}

std::optional<std::string> itemText(const RewriteItem& item, const char* key) {
  auto it = item.values.find(key);
  if (it == item.values.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// ---- header table ----

void HeadersModel::setHeaders(const std::optional<TextMap>& map) {
  rows.clear();
  if (!map) return;
  for (const auto& [name, value] : *map) rows.push_back({QString::fromStdString(name), QString::fromStdString(value)});
}

TextMap HeadersModel::getHeaders() const {
  TextMap out;
  for (const HeaderRow& row : rows) {
    if (row.name.isEmpty()) continue;
    out[row.name.toStdString()] = row.value.toStdString();
  }
  return out;
}

std::optional<HeadersModel::Problem> HeadersModel::problem() const {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name.isEmpty()) continue;
    if (auto text = headerFieldProblem(rows[i].name.toStdString(), rows[i].value.toStdString()))
      return Problem{i, *text};
  }
  return std::nullopt;
}

// ---- working list ----

const std::vector<QString>& RewriteReplaceModel::methods() {
  static const std::vector<QString> list = {QStringLiteral("GET"),    QStringLiteral("POST"),  QStringLiteral("PUT"),
                                            QStringLiteral("DELETE"), QStringLiteral("PATCH"), QStringLiteral("HEAD"),
                                            QStringLiteral("OPTIONS")};
  return list;
}

const std::vector<RewriteReplaceModel::Action>& RewriteReplaceModel::actionsOf(RuleType type) {
  static const std::vector<Action> redirect = {{RewriteType::redirect, true}};
  static const std::vector<Action> request = {{RewriteType::replaceRequestLine, false},
                                              {RewriteType::replaceRequestHeader, false},
                                              {RewriteType::replaceRequestBody, true}};
  static const std::vector<Action> response = {{RewriteType::replaceResponseStatus, false},
                                               {RewriteType::replaceResponseHeader, false},
                                               {RewriteType::replaceResponseBody, true}};
  static const std::vector<Action> none;
  switch (type) {
    case RuleType::redirect: return redirect;
    case RuleType::requestReplace: return request;
    case RuleType::responseReplace: return response;
    case RuleType::requestUpdate:
    case RuleType::responseUpdate: return none;
  }
  return none;
}

RewriteReplaceModel::RewriteReplaceModel(RuleType ruleType, const std::optional<RewriteItemList>& items)
    : ruleType_(ruleType) {
  initItems(ruleType, items);
}

void RewriteReplaceModel::initItems(RuleType ruleType, const std::optional<RewriteItemList>& items) {
  items_.clear();
  ruleType_ = ruleType;
  for (const Action& action : actionsOf(ruleType)) {
    const RewriteItem* found = nullptr;
    if (items) {
      for (const RewriteItemRef& stored : *items) {
        // An entry that did not load is no action of any kind.
        if (stored && !stored->isUnreadable() && stored->type == action.type) {
          found = stored.get();
          break;
        }
      }
    }
    auto made = found ? std::make_shared<RewriteItem>(action.type, found->enabled, found->values)
                      : std::make_shared<RewriteItem>(action.type, action.enabledByDefault);
    items_.push_back(made);
    if (action.type == RewriteType::replaceRequestHeader || action.type == RewriteType::replaceResponseHeader) {
      if (headers_) {
        std::optional<TextMap> stored;
        try {
          stored = made->headers();
        } catch (const std::exception&) {
          // headers of another shape: the table starts empty
        }
        headers_->setHeaders(stored);
      }
    }
    if (action.type == RewriteType::replaceRequestBody || action.type == RewriteType::replaceResponseBody) {
      if (itemText(*made, "bodyType") != name(ReplaceBodyType::file)) {
        bodyText_ = QString::fromStdString(itemText(*made, "body").value_or(""));
      }
    }
  }
}

RewriteItemList RewriteReplaceModel::getItems() {
  if (headers_) {
    if (RewriteItem* header = headerItem()) header->setHeaders(headers_->getHeaders());
  }
  return items_;
}

RewriteItem* RewriteReplaceModel::item(RewriteType type) const {
  for (const RewriteItemRef& item : items_) {
    if (item->type == type) return item.get();
  }
  return nullptr;
}

RewriteItem* RewriteReplaceModel::bodyItem() const {
  if (auto* body = item(RewriteType::replaceRequestBody)) return body;
  return item(RewriteType::replaceResponseBody);
}

RewriteItem* RewriteReplaceModel::headerItem() const {
  if (auto* header = item(RewriteType::replaceRequestHeader)) return header;
  return item(RewriteType::replaceResponseHeader);
}

void RewriteReplaceModel::setEnabled(RewriteType type, bool enabled) {
  if (RewriteItem* target = item(type)) target->enabled = enabled;
}

void RewriteReplaceModel::setRedirectUrl(const QString& text) {
  if (RewriteItem* target = item(RewriteType::redirect)) target->setRedirectUrl(text.toStdString());
}

void RewriteReplaceModel::setMethod(const QString& method) {
  if (RewriteItem* target = item(RewriteType::replaceRequestLine)) target->values["method"] = method.toStdString();
}

void RewriteReplaceModel::setPath(const QString& text) {
  if (RewriteItem* target = item(RewriteType::replaceRequestLine)) target->setPath(text.toStdString());
}

void RewriteReplaceModel::setQueryParam(const QString& text) {
  if (RewriteItem* target = item(RewriteType::replaceRequestLine)) target->setQueryParam(text.toStdString());
}

void RewriteReplaceModel::setStatusText(const QString& text) {
  RewriteItem* target = item(RewriteType::replaceResponseStatus);
  if (!target) return;
  if (text.isEmpty()) {
    target->setStatusCode(std::nullopt);
    return;
  }
  bool ok = false;
  const int code = text.toInt(&ok);
  for (QChar c : text) ok = ok && c.isDigit() && c.unicode() < 128;
  if (ok) target->setStatusCode(code);
}

void RewriteReplaceModel::setBodyType(ReplaceBodyType type) {
  if (RewriteItem* body = bodyItem()) body->setBodyType(std::string(name(type)));
}

ReplaceBodyType RewriteReplaceModel::bodyType() const {
  RewriteItem* body = bodyItem();
  return body && itemText(*body, "bodyType") == name(ReplaceBodyType::file) ? ReplaceBodyType::file
                                                                            : ReplaceBodyType::text;
}

void RewriteReplaceModel::setBody(const QString& text) {
  bodyText_ = text;
  if (RewriteItem* body = bodyItem()) body->setBody(text.toStdString());
}

void RewriteReplaceModel::setBodyFile(const std::optional<QString>& path) {
  RewriteItem* body = bodyItem();
  if (!body) return;
  if (path)
    body->setBodyFile(path->toStdString());
  else
    body->values["bodyFile"] = nullptr;
}

HeadersModel& RewriteReplaceModel::showHeaders() {
  if (!headers_) {
    headers_.emplace();
    if (RewriteItem* header = headerItem()) {
      std::optional<TextMap> stored;
      try {
        stored = header->headers();
      } catch (const std::exception&) {
      }
      headers_->setHeaders(stored);
    }
  }
  return *headers_;
}

std::optional<QString> RewriteReplaceModel::redirectError() const {
  RewriteItem* redirect = item(RewriteType::redirect);
  if (!redirect) return std::nullopt;
  if (!QString::fromStdString(itemText(*redirect, "redirectUrl").value_or("")).trimmed().isEmpty()) return std::nullopt;
  return l10n::join({texts::redirect, texts::urlWord, texts::cannotBeEmpty});
}

}  // namespace lumiqo::ui::tools
