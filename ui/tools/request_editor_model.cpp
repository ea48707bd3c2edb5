#include "ui/tools/request_editor_model.h"

#include <stdexcept>

#include <QPointer>
#include <QTimer>

#include "base/errors.h"
#include "base/logger.h"
#include "base/strings.h"
#include "l10n/texts_request.h"
#include "network/http_client.h"
#include "network/util/uri.h"
#include "ui/core/seams.h"
#include "ui/engine/engine_handle.h"
#include "ui/testing/test_journal.h"
#include "ui/windows/window_bus.h"

namespace lumiqo::ui::tools {

namespace journal = testing::journal;

namespace t = l10n::texts_request;

namespace {

std::chrono::milliseconds proxyInfoPatience{3000};

std::chrono::milliseconds sendTimeout{15000};

// The send itself, on the engine's loop: the headers as the user typed them (the engine adds
// only a missing Host and the body's framing), the response's body kept up to `limit` bytes.
asio::awaitable<HttpClients::Fetched> replay(std::shared_ptr<HttpRequest> request, std::optional<ProxyInfo> proxy,
                                             std::chrono::milliseconds timeout, std::size_t limit) {
  HttpClients::FetchOptions options;
  options.timeout = timeout;
  options.headersAsGiven = true;
  options.bodyLimit = limit;
  co_return co_await HttpClients::fetch(std::move(request), std::move(proxy), options);
}

}  // namespace

void KeyValModel::onChange(const QString& query) {
  const QStringList parts = query.split(QLatin1Char('&'));
  for (int i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    const int eq = part.indexOf(QLatin1Char('='));
    const QString key = (eq < 0 ? part : part.left(eq)).trimmed();
    const QString value = eq < 0 ? QString() : part.mid(eq + 1).trimmed();
    if (static_cast<std::size_t>(i) < rows.size()) {
      rows[static_cast<std::size_t>(i)].key = key;
      rows[static_cast<std::size_t>(i)].value = value;
    } else {
      rows.push_back(KeyVal{true, key, value});
    }
  }
  rows.resize(static_cast<std::size_t>(parts.size()));
}

QString KeyValModel::query() const {
  QStringList pairs;
  for (const KeyVal& row : rows) {
    if (!row.enabled || row.key.isEmpty()) continue;
    QString pair = row.key + QLatin1Char('=') + row.value;
    pair.replace(QLatin1Char('&'), QStringLiteral("%26"));
    pairs << pair;
  }
  return pairs.join(QLatin1Char('&'));
}

void KeyValModel::refreshParam(const HeaderMap* map) {
  rows.clear();
  if (!map) return;
  for (const auto& [name, values] : *map) {
    for (const QString& value : values) rows.push_back(KeyVal{true, name, value});
  }
}

HeaderMap KeyValModel::getParams() const {
  HeaderMap map;
  for (const KeyVal& row : rows) {
    if (!row.enabled || row.key.isEmpty()) continue;
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == row.key; });
    if (it == map.end())
      map.emplace_back(row.key, QStringList{row.value});
    else
      it->second << row.value;
  }
  return map;
}

QString queryPart(const QString& url) {
  const int mark = url.indexOf(QLatin1Char('?'));
  return mark < 0 ? QString() : url.mid(mark + 1).trimmed();
}

QString urlWithQuery(const QString& url, const QString& query) {
  const int mark = url.indexOf(QLatin1Char('?'));
  return (mark < 0 ? url : url.left(mark)) + QLatin1Char('?') + query;
}

HeaderMap defaultHeaders(const AppVersion& version) {
  const QString agent = QStringLiteral("Lumiqo/") + version.version;
  return {{QStringLiteral("User-Agent"), {agent}}, {QStringLiteral("Accept"), {QStringLiteral("*/*")}}};
}

HeaderMap headerMapOf(const HttpHeaders& headers) {
  HeaderMap map;
  for (const auto& entry : headers.entries()) {
    QStringList values;
    for (const std::string& value : entry.values) values << QString::fromStdString(value);
    map.emplace_back(QString::fromStdString(entry.name), values);
  }
  return map;
}

std::vector<KeyVal> decodedQueryRows(const QString& url) {
  std::vector<KeyVal> rows;
  auto parsed = Url::parse(url.toStdString());
  if (!parsed || !parsed->query) return rows;
  const std::string& query = *parsed->query;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    const std::string_view part = std::string_view(query).substr(start, amp - start);
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      const std::string key = percentDecode(part.substr(0, eq), true);
      const std::string value = eq == std::string_view::npos ? std::string() : percentDecode(part.substr(eq + 1), true);
      rows.push_back(KeyVal{true, QString::fromStdString(key), QString::fromStdString(value)});
    }
    start = amp + 1;
  }
  return rows;
}

RequestEditorModel::RequestEditorModel(const AppVersion& version, std::shared_ptr<HttpRequest> request)
    : request_(std::move(request)) {
  if (request_) {
    url_ = QString::fromStdString(request_->requestUrl());
    method_ =
        QString::fromUtf8(methodText(request_->method).data(), static_cast<int>(methodText(request_->method).size()));
    if (Url::parse(url_.toStdString()))
      params.rows = decodedQueryRows(url_);
    else
      params.rows = {KeyVal{}};
    const HeaderMap map = headerMapOf(request_->headers);
    headers.refreshParam(&map);
    body = QString::fromStdString(request_->getBodyString("utf-8"));
  } else {
    url_ = QStringLiteral("https://");
    params.rows = {KeyVal{}};
    const HeaderMap map = defaultHeaders(version);
    headers.refreshParam(&map);
  }
}

void RequestEditorModel::setUrl(const QString& url) {
  url_ = url;
  params.onChange(queryPart(url_));
  notifier.urlChange(queryPart(url_));
}

void RequestEditorModel::setUrlFromParams() {
  url_ = urlWithQuery(url_, params.query());
  notifier.paramChange(params.query());
}

void RequestEditorModel::change(std::optional<QString> url, std::optional<QString> method) {
  if (method) method_ = *method;
  setUrl(url ? *url : url_);
}

void RequestEditorModel::showRequest(std::shared_ptr<HttpRequest> request) {
  request_ = std::move(request);
  body = request_ ? QString::fromStdString(request_->getBodyString("utf-8")) : QString();
  if (request_) {
    const HeaderMap map = headerMapOf(request_->headers);
    headers.refreshParam(&map);
    change(
        QString::fromStdString(request_->requestUrl()),
        QString::fromUtf8(methodText(request_->method).data(), static_cast<int>(methodText(request_->method).size())));
    // The URL stays as written; its table shows the parameters decoded.
    if (Url::parse(url_.toStdString())) params.rows = decodedQueryRows(url_);
  } else {
    headers.refreshParam(nullptr);
  }
}

std::optional<std::string> normalUrl(const std::string& text) {
  // Blanks, quotes, brackets, control characters and bytes beyond ASCII cannot stand in a URL:
  // they are percent-encoded first, as a browser does with what is typed into its address bar.
  static const std::string unsafe = " \"<>\\^`{|}";
  std::string escaped;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || unsafe.find(static_cast<char>(c)) != std::string::npos) {
      static const char* hex = "0123456789ABCDEF";
      escaped.push_back('%');
      escaped.push_back(hex[c >> 4]);
      escaped.push_back(hex[c & 15]);
    } else {
      escaped.push_back(static_cast<char>(c));
    }
  }
  auto url = Url::parse(escaped);
  if (!url || url->host.empty()) return std::nullopt;
  return url->toString();
}

RequestEditorModel::Unsendable RequestEditorModel::unsendable() const {
  try {
    methodValueOf(method_.toStdString());
  } catch (const std::exception&) {
    return Unsendable::method;
  }
  const auto url = normalUrl(url_.trimmed().toStdString());
  if (!url) return Unsendable::url;
  const auto parsed = Url::parse(*url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return Unsendable::url;
  return Unsendable::none;
}

std::shared_ptr<HttpRequest> RequestEditorModel::buildRequest() const {
  const HttpMethod method = methodValueOf(method_.toStdString());
  auto url = normalUrl(url_.trimmed().toStdString());
  if (!url) throw std::invalid_argument("not a URL: " + url_.toStdString());
  // The request line carries the origin form (path and query) and the target travels beside it,
  // so that an origin reached directly sees what a browser or curl would send.
  const auto parsed = Url::parse(*url);
  std::string origin = parsed->path.empty() ? "/" : parsed->path;
  if (parsed->query) origin += "?" + *parsed->query;
  auto request = std::make_shared<HttpRequest>(method, origin);
  request->hostAndPort = HostAndPort::of(*url);
  for (const auto& [name, values] : headers.getParams()) {
    for (const QString& value : values) request->headers.add(name.toStdString(), value.toStdString());
  }
  const QByteArray bytes = body.toUtf8();
  request->body = Bytes(bytes.begin(), bytes.end());
  return request;
}

SendFailure classifyFailure(const std::exception_ptr& failure) {
  std::string text;
  bool tls = false;
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const TlsHandshakeException& e) {
    tls = true;
    text = e.what();
  } catch (const ParseException&) {
    return SendFailure::badResponse;
  } catch (const ParserException&) {
    return SendFailure::badResponse;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  const std::string lower = toLowerAscii(text);
  auto has = [&](std::string_view piece) { return lower.find(piece) != std::string::npos; };
  if (tls || has("tls") || has("ssl") || has("certificate") || has("handshake")) return SendFailure::tls;
  if (has("refused")) return SendFailure::refused;
  if (has("host not found") || has("name or service not known") || has("resolve") || has("no address")) {
    return SendFailure::unresolved;
  }
  if (has("timed out") || has("timeout") || has("no response within")) return SendFailure::timedOut;
  if (has("closed") || has("reset") || has("end of file") || has("eof")) return SendFailure::closed;
  return SendFailure::other;
}

QString failureTitle(SendFailure failure) {
  namespace t = l10n::texts_request;
  switch (failure) {
    case SendFailure::refused: return l10n::tr(t::connectionRefused);
    case SendFailure::timedOut: return l10n::tr(t::timedOut);
    case SendFailure::tls: return l10n::tr(t::tlsFailed);
    case SendFailure::closed: return l10n::tr(t::closedEarly);
    case SendFailure::unresolved: return l10n::tr(t::hostNotFound);
    case SendFailure::badResponse: return l10n::tr(t::badResponse);
    case SendFailure::other: break;
  }
  return l10n::tr(t::sendFailed);
}

QString failureToast(SendFailure failure) {
  namespace t = l10n::texts_request;
  const l10n::Text* reason = &t::reasonOther;
  switch (failure) {
    case SendFailure::refused: reason = &t::reasonRefused; break;
    case SendFailure::timedOut: reason = &t::reasonTimedOut; break;
    case SendFailure::tls: reason = &t::reasonTls; break;
    case SendFailure::closed: reason = &t::reasonClosed; break;
    case SendFailure::unresolved: reason = &t::reasonHostNotFound; break;
    case SendFailure::badResponse: reason = &t::reasonBadResponse; break;
    case SendFailure::other: break;
  }
  return l10n::tr(t::failedBefore) + l10n::tr(*reason);
}

QString failureDetail(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const ProxyException& e) {
    return QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  } catch (...) {
  }
  return {};
}

QString noProxyNote(NoProxy why) {
  namespace t = l10n::texts_request;
  return l10n::tr(why == NoProxy::noMainWindow ? t::sentWithoutMainWindow : t::sentWithoutProxy);
}

QString bodyCutNote(std::size_t limit) {
  namespace t = l10n::texts_request;
  return l10n::tr(t::responseCut).arg(QString::number(static_cast<qulonglong>(limit >> 20)));
}

std::optional<ProxyInfo> proxyOfAnswer(const nlohmann::ordered_json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto host = answer.find("host");
  auto port = answer.find("port");
  if (host == answer.end() || !host->is_string() || port == answer.end() || !port->is_number_integer()) {
    return std::nullopt;
  }
  ProxyInfo proxy;
  proxy.enabled = true;
  proxy.capturePacket = true;
  proxy.host = host->get<std::string>();
  proxy.port = port->get<int>();
  return proxy;
}

// ---- the send ----

void RequestEditorModel::setProxyInfoPatience(std::chrono::milliseconds patience) { proxyInfoPatience = patience; }

void RequestEditorModel::setSendTimeout(std::chrono::milliseconds timeout) { sendTimeout = timeout; }

void RequestEditorModel::setProgress(Progress next, SendView& view) {
  const bool wasSending = progress == sending;
  progress = next;
  const bool nowSending = next == sending;
  view.showProgress();
  if (nowSending != wasSending) journal::record(Json{{"kind", "progress"}, {"on", nowSending}});
}

void RequestEditorModel::showFailure(const QString& title, const QString& detail, SendView& view) {
  lastResponse = nullptr;
  failureTitle = title;
  failureDetail = detail;
  view.showResponse();
  journal::record(Json{{"kind", "sendFailed"}, {"title", title.toStdString()}, {"detail", detail.toStdString()}});
}

void RequestEditorModel::askProxy(windows::WindowBus& bus, QObject* context,
                                  std::function<void(std::optional<ProxyInfo>, std::optional<NoProxy>)> then) {
  // One answer counts: the main window's, or none after the patience ran out.
  auto settled = std::make_shared<bool>(false);
  auto deliver =
      std::make_shared<std::function<void(std::optional<ProxyInfo>, std::optional<NoProxy>)>>(std::move(then));
  QPointer<QObject> self(context);
  bus.invokeMethod(0, "getProxyInfo", nullptr, [settled, deliver, self](std::exception_ptr failure, Json answer) {
    if (*settled || !self) return;
    *settled = true;
    if (failure) {
      logInfo("getProxyInfo failed ({}): the request goes out without the local proxy", describeFailure(failure));
      (*deliver)(std::nullopt, NoProxy::noMainWindow);
      return;
    }
    std::optional<ProxyInfo> proxy = proxyOfAnswer(answer);
    if (!proxy) logInfo("the main window's proxy is not running: the request goes out without it");
    (*deliver)(proxy, proxy ? std::nullopt : std::optional<NoProxy>(NoProxy::proxyOff));
  });
  QTimer::singleShot(proxyInfoPatience, context, [settled, deliver] {
    if (*settled) return;
    *settled = true;
    logInfo("getProxyInfo got no answer: the request goes out without the local proxy");
    (*deliver)(std::nullopt, NoProxy::noMainWindow);
  });
}

void RequestEditorModel::send(windows::WindowBus& bus, const std::function<EngineHandle&()>& engine,
                              std::size_t bodyLimit, QObject* context, SendView& view) {
  // A request that cannot go out says so where its response would be.
  switch (unsendable()) {
    case Unsendable::url: showFailure(l10n::tr(t::invalidUrl), url(), view); return;
    case Unsendable::method: showFailure(l10n::tr(t::invalidMethod), method(), view); return;
    case Unsendable::none: break;
  }
  std::shared_ptr<HttpRequest> request;
  try {
    request = buildRequest();
  } catch (const std::exception& e) {
    logInfo("the request cannot be sent: {}", e.what());
    showFailure(l10n::tr(t::invalidUrl), url(), view);
    return;
  }
  lastResponse = nullptr;
  bodyCut = false;
  routeNote.reset();
  failureTitle.clear();
  failureDetail.clear();
  view.showResponse();
  setProgress(sending, view);
  engine();
  // The screen is the view and holds this model: while it lives, both do.
  QPointer<QObject> self(context);
  SendView* shown = &view;
  askProxy(
      bus, context,
      [this, self, shown, engine, request, bodyLimit](std::optional<ProxyInfo> proxy, std::optional<NoProxy> without) {
        if (!self) return;
        // Never around the proxy unsaid: the pane says how the request went out.
        if (without) {
          routeNote = noProxyNote(*without);
          journal::record(Json{{"kind", "withoutProxy"},
                               {"reason", *without == NoProxy::noMainWindow ? "noMainWindow" : "proxyOff"}});
        }
        engine().post(
            self,
            [request, proxy, timeout = sendTimeout, limit = bodyLimit]() {
              return replay(request, proxy, timeout, limit);
            },
            [this, self, shown](EngineOutcome<HttpClients::Fetched> outcome) {
              if (!self) return;
              if (!outcome.ok() || !outcome.value.response) {
                setProgress(idle, *shown);
                const SendFailure kind = outcome.ok() ? SendFailure::closed : classifyFailure(outcome.failure);
                // A response that arrived meanwhile stays; otherwise the pane tells why none came.
                if (!lastResponse) {
                  showFailure(tools::failureTitle(kind), tools::failureDetail(outcome.failure), *shown);
                }
                shown->sendFailed(kind);
                return;
              }
              lastResponse = outcome.value.response;
              bodyCut = outcome.value.bodyCut;
              failureTitle.clear();
              failureDetail.clear();
              shown->showResponse();
              setProgress(arrived, *shown);
              shown->responseArrived(outcome.value.response);
            });
      });
}

}  // namespace lumiqo::ui::tools
