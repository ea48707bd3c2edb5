#include "ui/tools/rewrite_update_model.h"

#include "l10n/texts_editors.h"
#include "network/util/uri.h"

namespace lumiqo::ui::tools {

namespace texts = l10n::texts_editors;

// ---- working list ----

RewriteUpdateModel::RewriteUpdateModel(RuleType ruleType, const std::optional<RewriteItemList>& items)
    : ruleType_(ruleType) {
  initItems(ruleType, items);
}

void RewriteUpdateModel::initItems(RuleType ruleType, const std::optional<RewriteItemList>& items) {
  ruleType_ = ruleType;
  items_.clear();
  // Copies: a row switch, an enable entry or an Edit changes only the working list, which the
  // rule dialog takes on Save; closing without Save leaves the given items as they were.
  if (items) {
    for (const RewriteItemRef& item : *items) items_.push_back(std::make_shared<RewriteItem>(*item));
  }
}

const std::vector<RewriteType>& RewriteUpdateModel::kindsOf(RuleType ruleType) {
  return ruleType == RuleType::responseUpdate ? updateResponseTypes() : updateRequestTypes();
}

QString RewriteUpdateModel::getText(const RewriteItem& item) {
  const QString key = QString::fromStdString(itemText(item, "key").value_or(""));
  const QString value = QString::fromStdString(itemText(item, "value").value_or(""));
  const bool arrow = item.type == RewriteType::updateBody || item.type == RewriteType::updateHeader ||
                     item.type == RewriteType::updateQueryParam;
  return key + (arrow ? QStringLiteral(" -> ") : QStringLiteral("=")) + value;
}

QString RewriteUpdateModel::label(RewriteType kind) { return QString::fromStdString(getDescribe(kind, l10n::isZh())); }

// ---- the add dialog ----

RewriteUpdateAddModel::KindInfo RewriteUpdateAddModel::infoOf(RewriteType kind) {
  switch (kind) {
    case RewriteType::addQueryParam:
      return {texts::name, std::nullopt, true, texts::valueLabel, std::nullopt, false, true, false};
    case RewriteType::updateQueryParam:
      return {
          texts::match, l10n::Text::same("name=123"), true, texts::replace, l10n::Text::same("name=456"), true, true,
          false};
    case RewriteType::removeQueryParam:
      return {texts::name, texts::matchRule, false, texts::valueLabel, texts::emptyMatchesAll, true, true, true};
    case RewriteType::addHeader:
      return {texts::name, std::nullopt, true, texts::valueLabel, std::nullopt, false, true, false};
    case RewriteType::updateHeader:
      return {texts::match,
              l10n::Text::same("Content-Type: application/json"),
              true,
              texts::replace,
              l10n::Text::same("Content-Type: application/xml"),
              true,
              false,
              false};
    case RewriteType::removeHeader:
      return {texts::name, texts::matchRule, false, texts::valueLabel, texts::emptyMatchesAll, true, false, true};
    case RewriteType::updateBody:
    default: return {texts::match, std::nullopt, true, texts::replace, std::nullopt, true, true, false};
  }
}

RewriteUpdateAddModel::RewriteUpdateAddModel(RewriteItemRef item, RuleType ruleType,
                                             std::shared_ptr<HttpRequest> request, Scheduler& scheduler,
                                             QObject* parent)
    : QObject(parent),
      item_(std::move(item)),
      ruleType_(ruleType),
      request_(std::move(request)),
      scheduler_(scheduler) {
  if (item_) {
    rewriteType_ = item_->type;
  } else {
    rewriteType_ = RewriteType::updateBody;
    item_ = std::make_shared<RewriteItem>(RewriteType::updateBody, true);
  }
  key_ = QString::fromStdString(itemText(*item_, "key").value_or(""));
  value_ = QString::fromStdString(itemText(*item_, "value").value_or(""));
  initTestData();
  connect(&testData_, &HighlightTextEditingController::changed, this, &RewriteUpdateAddModel::onInputChangeMatch);
}

RewriteUpdateAddModel::~RewriteUpdateAddModel() { *alive_ = false; }

void RewriteUpdateAddModel::setKind(RewriteType kind) {
  rewriteType_ = kind;
  Q_EMIT changed();
  initTestData();
}

void RewriteUpdateAddModel::setKey(const QString& text) {
  if (key_ == text) return;
  key_ = text;
  onInputChangeMatch();
}

void RewriteUpdateAddModel::setValue(const QString& text) {
  if (value_ == text) return;
  value_ = text;
  if (infoOf(rewriteType_).valueChecks) onInputChangeMatch();
}

void RewriteUpdateAddModel::initTestData() {
  const KindInfo info = infoOf(rewriteType_);
  testData_.setSeparator(std::nullopt);
  testData_.setEnabled(info.tested);
  if (!request_) return;
  const bool response = ruleType_ == RuleType::responseUpdate;
  QString data;
  switch (rewriteType_) {
    case RewriteType::updateBody:
      if (!response)
        data = QString::fromStdString(request_->getBodyString());
      else if (request_->response)
        data = QString::fromStdString(request_->response->getBodyString());
      break;
    case RewriteType::updateQueryParam:
    case RewriteType::removeQueryParam: {
      testData_.setSeparator(QStringLiteral("&"));
      const Url* url = request_->requestUri();
      if (url && url->query) data = QString::fromStdString(percentDecode(*url->query, true));
      break;
    }
    case RewriteType::updateHeader:
    case RewriteType::removeHeader:
      if (!response)
        data = QString::fromStdString(request_->headers.toRawHeaders());
      else if (request_->response)
        data = QString::fromStdString(request_->response->headers.toRawHeaders());
      break;
    default: break;
  }
  testData_.setText(data);
}

void RewriteUpdateAddModel::onInputChangeMatch() {
  if (pending_ || !testData_.enabled()) return;
  pending_ = true;
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(kCheckDelay, [this, alive] {
    auto token = alive.lock();
    if (!token || !*token) return;
    check();
  });
}

QString RewriteUpdateAddModel::pattern() const {
  switch (rewriteType_) {
    case RewriteType::removeQueryParam: return key_.isEmpty() ? QString() : key_ + QStringLiteral("=") + value_;
    case RewriteType::removeHeader: return key_.isEmpty() ? QString() : key_ + QStringLiteral(": ") + value_;
    default: return key_;
  }
}

void RewriteUpdateAddModel::check() {
  pending_ = false;
  if (closed_) return;
  if (!testData_.text().isEmpty()) {
    try {
      matched_ = testData_.highlight(pattern(), infoOf(rewriteType_).caseSensitive);
    } catch (const std::exception&) {
      return;  // a pattern that does not compile changes nothing
    }
    Q_EMIT changed();
  } else if (!matched_) {
    matched_ = true;
    Q_EMIT changed();
  }
}

std::optional<ItemProblem> RewriteUpdateAddModel::problem() const {
  RewriteItem edited(rewriteType_, true);
  edited.setKey(key_.toStdString());
  edited.setValue(value_.toStdString());
  return itemProblem(edited, ruleType_);
}

bool RewriteUpdateAddModel::confirm() {
  if (problem()) return false;
  item_->setKey(key_.toStdString());
  item_->setValue(value_.toStdString());
  item_->type = rewriteType_;
  return true;
}

}  // namespace lumiqo::ui::tools
