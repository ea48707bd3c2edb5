// What the web-page capture's tests share: an exchange as the page's server reports it and the
// test journal's lines of one kind.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "network/http/http_message.h"
#include "ui/ui_support.h"

namespace ui_test {

// A request of `process` answered 200 with `type`.
inline std::shared_ptr<lumiqo::HttpRequest> exchange(const std::string& url, const std::string& type,
                                                     const std::string& process) {
  auto request = std::make_shared<lumiqo::HttpRequest>(lumiqo::HttpMethod::get, url);
  request->processInfo = std::make_shared<lumiqo::ProcessInfo>(process, process, "/x/" + process);
  request->requestId = lumiqo::newRequestId();
  auto response = std::make_shared<lumiqo::HttpResponse>(lumiqo::HttpStatus::valueOf(200));
  response->headers.add("Content-Type", type);
  response->request = request;
  request->response = response;
  return request;
}

// The journal lines of `kind` in `file`.
inline std::vector<std::string> journalLines(const std::filesystem::path& file, const std::string& kind) {
  std::vector<std::string> lines;
  std::string text = ui_test::readFile(file);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    if (line.find("\"kind\":\"" + kind + "\"") != std::string::npos) lines.push_back(line);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return lines;
}

}  // namespace ui_test
