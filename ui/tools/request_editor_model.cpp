#include "ui/tools/request_editor_model.h"

#include <stdexcept>

#include "base/errors.h"
#include "base/strings.h"
#include "l10n/texts_request.h"
#include "network/util/uri.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::tools {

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
    if (it == map.end()) map.emplace_back(row.key, QStringList{row.value});
    else it->second << row.value;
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
    method_ = QString::fromUtf8(methodText(request_->method).data(), static_cast<int>(methodText(request_->method).size()));
    if (Url::parse(url_.toStdString())) params.rows = decodedQueryRows(url_);
    else params.rows = {KeyVal{}};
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
    change(QString::fromStdString(request_->requestUrl()),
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

}  // namespace lumiqo::ui::tools
