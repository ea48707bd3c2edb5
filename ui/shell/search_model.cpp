#include "ui/shell/search_model.h"

#include <algorithm>

#include <QString>

namespace lumiqo::ui::shell {

std::string_view optionName(Option option) {
  switch (option) {
    case Option::url: return "url";
    case Option::requestBody: return "requestBody";
    case Option::responseBody: return "responseBody";
    case Option::method: return "method";
    case Option::responseContentType: return "responseContentType";
    case Option::requestHeader: return "requestHeader";
    case Option::responseHeader: return "responseHeader";
  }
  return "url";
}

namespace {

QString lower(const std::string& text) { return QString::fromStdString(text).toLower(); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool headerMatches(const HttpHeaders& headers, const std::string& keyword) {
  const QString wanted = lower(keyword);
  for (const auto& entry : headers.entries()) {
    if (lower(entry.name) == wanted) return true;
    for (const auto& value : entry.values) {
      if (contains(value, keyword)) return true;
    }
  }
  return false;
}

}  // namespace

void SearchModel::addOption(Option option) {
  if (std::find(searchOptions.begin(), searchOptions.end(), option) == searchOptions.end()) {
    searchOptions.push_back(option);
  }
}

bool SearchModel::isNotEmpty() const {
  if (keyword && !QString::fromStdString(*keyword).trimmed().isEmpty()) return true;
  return requestMethod || requestContentType || responseContentType || processInfoName || statusCode ||
         exceptStatusCode;
}

bool SearchModel::filter(const HttpRequest& request, const HttpResponse* response) const {
  if (isEmpty()) return true;
  if (processInfoName && (!request.processInfo || request.processInfo->name != *processInfoName)) return false;
  if (requestMethod && request.method != *requestMethod) return false;
  if (requestContentType && request.contentType() != *requestContentType) return false;
  if (responseContentType && (!response || response->contentType() != *responseContentType)) return false;
  if (statusCode && (!response || response->status.code != *statusCode)) return false;
  if (exceptStatusCode && response && response->status.code == *exceptStatusCode) return false;
  if (!keyword || keyword->empty()) return true;
  if (searchOptions.empty()) return true;
  for (Option option : searchOptions) {
    if (keywordFilter(*keyword, option, request, response)) return true;
  }
  return false;
}

bool SearchModel::keywordFilter(const std::string& keyword, Option option, const HttpRequest& request,
                                const HttpResponse* response) {
  switch (option) {
    case Option::url: return lower(request.requestUrl()).contains(lower(keyword));
    case Option::requestBody: return contains(request.getBodyString("utf-8"), keyword);
    case Option::responseBody: return response && contains(response->getBodyString("utf-8"), keyword);
    case Option::method: return lower(std::string(methodText(request.method))) == lower(keyword);
    case Option::responseContentType:
      return response && contains(response->headers.get("Content-Type").value_or(""), keyword);
    case Option::requestHeader: return headerMatches(request.headers, keyword);
    case Option::responseHeader: return response && headerMatches(response->headers, keyword);
  }
  return false;
}

std::string SearchModel::toString() const {
  auto orNull = [](const std::optional<std::string>& v) { return v ? *v : std::string("null"); };
  std::string options = "{";
  for (std::size_t i = 0; i < searchOptions.size(); ++i) {
    if (i > 0) options += ", ";
    options += "Option." + std::string(optionName(searchOptions[i]));
  }
  options += "}";
  auto type = [](const std::optional<ContentType>& t) { return t ? contentTypeToString(*t) : std::string("null"); };
  auto number = [](const std::optional<int>& n) { return n ? std::to_string(*n) : std::string("null"); };
  return "SearchModel{processInfoName:" + orNull(processInfoName) + ",keyword: " + orNull(keyword) +
         ", searchOptions: " + options + ", responseContentType: " + type(responseContentType) +
         ", requestMethod: " + (requestMethod ? methodToString(*requestMethod) : std::string("null")) +
         ", requestContentType: " + type(requestContentType) + ", statusCode: " + number(statusCode) +
         ",exceptStatusCode:" + number(exceptStatusCode) + "}";
}

SearchModel defaultSearchModel() {
  SearchModel model;
  model.responseContentType = ContentType::video;
  model.exceptStatusCode = 403;
  return model;
}

}  // namespace lumiqo::ui::shell
