// The rules of the request editor: the query-parameter and header tables, the two-way sync of the
// URL text and the parameter table, the request that Send builds, the send itself (window 0's
// "getProxyInfo" turned into the proxy the request goes through, then the request through the
// engine) and what the response pane shows of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "network/bin/proxy_info.h"
#include "network/http/http_message.h"

class QObject;

namespace lumiqo::ui {
struct AppVersion;
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::windows {
class WindowBus;
}  // namespace lumiqo::ui::windows

namespace lumiqo::ui::tools {

// One table row.
struct KeyVal {
  bool enabled = true;
  QString key;
  QString value;
  bool operator==(const KeyVal&) const = default;
};

// Names with their values, in the order they first appear.
using HeaderMap = std::vector<std::pair<QString, QStringList>>;

// The two directions between the URL field and the parameter table; a direction nobody installed
// does nothing.
struct UrlQueryNotifier {
  std::function<void(const QString& query)> onUrlChange;    // installed by the parameter table
  std::function<void(const QString& query)> onParamChange;  // installed by the request line
  void urlChange(const QString& query) const {
    if (onUrlChange) onUrlChange(query);
  }
  void paramChange(const QString& query) const {
    if (onParamChange) onParamChange(query);
  }
};

// The rows of one key/value table.
class KeyValModel {
 public:
  std::vector<KeyVal> rows;

  // URL to table: the query split at "&", each part at its first "=" (both trimmed); existing rows
  // take the new texts and keep their flag, new rows are enabled, extra rows go. Nothing is
  // percent-decoded.
  void onChange(const QString& query);
  // Table to URL: key=value of the enabled rows with a key, "&" inside a pair as "%26", joined by
  // "&".
  QString query() const;
  // All rows anew: one enabled row per value, in order (none for nothing).
  void refreshParam(const HeaderMap* map);
  // The enabled rows with a key (taken as it stands), values of one key together in row order.
  HeaderMap getParams() const;
  void clear() { rows.clear(); }
};

// The text after the first "?", trimmed; "" without "?".
QString queryPart(const QString& url);
// The text before the first "?" (all of it without one), "?" and the query (even when empty).
QString urlWithQuery(const QString& url, const QString& query);
// The headers a new editor starts with: User-Agent "Lumiqo/<version>", Accept "*/*".
HeaderMap defaultHeaders(const AppVersion& version);
HeaderMap headerMapOf(const HttpHeaders& headers);
// A URL's query parameters decoded, one pair per value, in order.
std::vector<KeyVal> decodedQueryRows(const QString& url);

// What kind of failure ended a send, told apart for the user.
enum class SendFailure { refused, timedOut, tls, closed, unresolved, badResponse, other };

// Why a request went out without the main window's proxy: no main window answered, or its proxy
// is not running. The note says so, and that the exchange is neither captured nor rewritten.
enum class NoProxy { noMainWindow, proxyOff };

// What the editor holds between its widgets and its sends.
class RequestEditorModel {
 public:
  // Send progress: idle, under way, a response has arrived.
  enum Progress { idle = -1, sending = 0, arrived = 1 };

  // The screen's side of a send; each call comes after the model has changed.
  class SendView {
   public:
    virtual ~SendView() = default;
    // The response pane anew from lastResponse, failureTitle/failureDetail, routeNote, bodyCut.
    virtual void showResponse() = 0;
    // `progress` changed.
    virtual void showProgress() = 0;
    // A send ended without a response.
    virtual void sendFailed(SendFailure failure) = 0;
    // A response arrived and is shown.
    virtual void responseArrived(const std::shared_ptr<HttpResponse>& response) = 0;
  };

  // Without a request the editor starts with the default headers of `version`.
  explicit RequestEditorModel(const AppVersion& version, std::shared_ptr<HttpRequest> request = nullptr);

  const std::shared_ptr<HttpRequest>& request() const { return request_; }
  QString url() const { return url_; }
  QString method() const { return method_; }
  KeyValModel params;
  KeyValModel headers;
  QString body;
  UrlQueryNotifier notifier;

  // The URL field was edited (or set): the parameter rows follow.
  void setUrl(const QString& url);
  // The URL text set from the table, without running the table from it again.
  void setUrlFromParams();
  void setMethod(const QString& method) { method_ = method; }
  // The request line takes `url` and `method` (each when given), then the table follows the URL.
  void change(std::optional<QString> url, std::optional<QString> method);
  // Another request replaces the edited one (curl import): body, header rows, URL and method.
  void showRequest(std::shared_ptr<HttpRequest> request);

  // The request to send: the method of the method text, the URL parsed and written again, the
  // header rows' headers and the body's UTF-8 bytes. std::invalid_argument for a URL that does
  // not parse (or a method text that is no method).
  std::shared_ptr<HttpRequest> buildRequest() const;

  // What stops the request from going out, checked before Send builds it: nothing, or a URL or
  // method text that cannot be sent.
  enum class Unsendable { none, url, method };
  Unsendable unsendable() const;

  // Send: a request that cannot go out is shown as a failure where its response would be; else
  // the last response goes, window 0 is asked for its proxy ("getProxyInfo", answered within the
  // patience or taken as no main window) and the request goes out through `engine` (asked for
  // only then: a tool window makes its engine at the first use), the response kept up to
  // `bodyLimit` bytes. Journal: "progress", "withoutProxy", "sendFailed". Nothing is told once
  // `context` (the screen, which is `view`) is gone.
  void send(windows::WindowBus& bus, const std::function<EngineHandle&()>& engine, std::size_t bodyLimit,
            QObject* context, SendView& view);
  // A send without response: the reason in place of the response.
  void showFailure(const QString& title, const QString& detail, SendView& view);
  // The progress, journaled when a send starts or ends.
  void setProgress(Progress progress, SendView& view);

  // How long "getProxyInfo" may take before the send goes on without the local proxy.
  static void setProxyInfoPatience(std::chrono::milliseconds patience);
  // How long a send waits for its response (15 s).
  static void setSendTimeout(std::chrono::milliseconds timeout);

  Progress progress = idle;
  std::shared_ptr<HttpResponse> lastResponse;
  // The last response's body is only the first part of a longer one (the editor's limit).
  bool bodyCut = false;
  // How the last request went out, when not through the main window's proxy (said above the
  // response).
  std::optional<QString> routeNote;
  // Why the last send produced no response (shown in place of one); empty after a response.
  QString failureTitle;
  QString failureDetail;
  // True while the curl dialog is open.
  bool dialogOpen = false;

 private:
  // Asks window 0 for its proxy: `then` gets it, or nothing and why there is none; never after
  // `context` is gone.
  void askProxy(windows::WindowBus& bus, QObject* context,
                std::function<void(std::optional<ProxyInfo>, std::optional<NoProxy>)> then);

  std::shared_ptr<HttpRequest> request_;
  QString url_;
  QString method_ = QStringLiteral("GET");
};

// The proxy of a "getProxyInfo" answer: a map {"host", "port"} is the local proxy (enabled,
// capturing); anything else (null, a failure) is none.
std::optional<ProxyInfo> proxyOfAnswer(const nlohmann::ordered_json& answer);

// The kind of a send's failure.
SendFailure classifyFailure(const std::exception_ptr& failure);
// The user's words for it, in the active language: the pane's title ("Connection refused") and
// the toast ("Failed: connection refused").
QString failureTitle(SendFailure failure);
QString failureToast(SendFailure failure);
// What the failure itself says, without the names of exception classes: a failure of the
// engine's gives its short text ("Connection refused"), any other its own.
QString failureDetail(const std::exception_ptr& failure);

// The note above a response that went out without the main window's proxy.
QString noProxyNote(NoProxy why);
// The note above a response whose body was cut at `limit` bytes.
QString bodyCutNote(std::size_t limit);

// The URL written in normal form, with what may not stand in a URL percent-encoded. Nothing
// when the text is no absolute URL.
std::optional<std::string> normalUrl(const std::string& text);

}  // namespace lumiqo::ui::tools
