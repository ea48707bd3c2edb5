// The capture filter: which exchanges a capture view shows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/http/http_message.h"

namespace lumiqo::ui::shell {

// The places where a keyword is searched.
enum class Option { url, requestBody, responseBody, method, responseContentType, requestHeader, responseHeader };
std::string_view optionName(Option option);  // "url", ...

class SearchModel {
 public:
  SearchModel() = default;
  explicit SearchModel(std::optional<std::string> keyword) : keyword(std::move(keyword)) {}

  std::optional<std::string> keyword;
  // Insertion-ordered, without repeats (use addOption).
  std::vector<Option> searchOptions{Option::url};
  std::optional<HttpMethod> requestMethod;
  std::optional<ContentType> requestContentType;
  std::optional<ContentType> responseContentType;
  std::optional<int> statusCode;
  std::optional<int> exceptStatusCode;
  std::optional<std::string> processInfoName;

  void addOption(Option option);

  // A keyword that is not blank, or any other criterion.
  bool isNotEmpty() const;
  bool isEmpty() const { return !isNotEmpty(); }

  // Whether the exchange passes; `response` is null while none has arrived.
  bool filter(const HttpRequest& request, const HttpResponse* response) const;
  static bool keywordFilter(const std::string& keyword, Option option, const HttpRequest& request,
                            const HttpResponse* response);

  // "SearchModel{processInfoName:...,keyword: ..., searchOptions: {Option.url}, ...}"; absent values
  // print as null.
  std::string toString() const;
};

// Video responses, status 403 left out, every client application, keywords searched in the URL.
SearchModel defaultSearchModel();

}  // namespace lumiqo::ui::shell
