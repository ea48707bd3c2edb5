#include "ui/shell/player/media_relay.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "base/logger.h"
#include "l10n/texts_player.h"

namespace lumiqo::ui::shell {

namespace {

constexpr qsizetype kMaxHead = 16 * 1024;
// Bytes the relay holds for a slow player before it stops reading from the origin.
constexpr qint64 kReadBuffer = 1 << 20;
constexpr qint64 kWriteBacklog = 2 << 20;
// The bytes of a body's start that are looked at before it counts as media.
constexpr qsizetype kSniffBytes = 1024;

namespace tp = l10n::texts_player;

bool bytesAt(QByteArrayView data, qsizetype offset, QByteArrayView signature) {
  return data.size() >= offset + signature.size() && data.sliced(offset, signature.size()) == signature;
}

// The brands of an ISO media file's leading "ftyp" box: the major one first.
QList<QByteArray> ftypBrands(QByteArrayView data) {
  QList<QByteArray> brands;
  if (data.size() < 12 || !bytesAt(data, 4, "ftyp")) return brands;
  const auto* size = reinterpret_cast<const unsigned char*>(data.data());
  const qsizetype boxSize = qsizetype(size[0]) << 24 | qsizetype(size[1]) << 16 | qsizetype(size[2]) << 8 | size[3];
  brands.push_back(data.sliced(8, 4).toByteArray());
  for (qsizetype at = 16; at + 4 <= std::min(boxSize, data.size()); at += 4)
    brands.push_back(data.sliced(at, 4).toByteArray());
  return brands;
}

// The range's first byte of "bytes=N-…" (0 without a range).
qint64 rangeStart(const QByteArray& range) {
  if (!range.startsWith("bytes=")) return 0;
  const QByteArray first = range.mid(6).split('-').value(0).trimmed();
  bool ok = false;
  const qint64 start = first.toLongLong(&ok);
  return ok ? start : 0;
}

QByteArray reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

void answer(QTcpSocket* socket, int status) {
  socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  socket->disconnectFromHost();
}

}  // namespace

QString pictureFormatOf(const QByteArray& start) {
  const QByteArrayView data(start);
  if (bytesAt(data, 0, "\x89PNG\r\n\x1a\n")) return QStringLiteral("PNG");
  if (bytesAt(data, 0, "\xff\xd8\xff")) return QStringLiteral("JPEG");
  if (bytesAt(data, 0, "GIF87a") || bytesAt(data, 0, "GIF89a")) return QStringLiteral("GIF");
  if (bytesAt(data, 0, "RIFF") && bytesAt(data, 8, "WEBP")) return QStringLiteral("WebP");
  if (bytesAt(data, 0, "BM") && bytesAt(data, 6, QByteArrayView("\0\0\0\0", 4))) return QStringLiteral("BMP");
  if ((bytesAt(data, 0, QByteArrayView("\0\0\1\0", 4)) || bytesAt(data, 0, QByteArrayView("\0\0\2\0", 4))) &&
      data.size() >= 6 && (data[4] != 0 || data[5] != 0)) {
    return QStringLiteral("ICO");
  }
  const QList<QByteArray> brands = ftypBrands(data);
  for (const QByteArray& brand : brands) {
    if (brand == "avif" || brand == "avis") return QStringLiteral("AVIF");
  }
  static const QList<QByteArray> heif = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"};
  for (const QByteArray& brand : brands) {
    if (heif.contains(brand)) return QStringLiteral("HEIF");
  }
  // SVG: an XML text (after a byte-order mark and blanks) whose root is <svg>.
  QByteArray text = start.left(kSniffBytes);
  if (text.startsWith("\xef\xbb\xbf")) text = text.mid(3);
  text = text.trimmed().toLower();
  const bool xmlStart = text.startsWith("<svg") || text.startsWith("<?xml") || text.startsWith("<!doctype svg") ||
                        text.startsWith("<!--");
  if (xmlStart && text.contains("<svg")) return QStringLiteral("SVG");
  return {};
}

MediaRelay::MediaRelay(QObject* parent)
    : QObject(parent), server_(new QTcpServer(this)), network_(new QNetworkAccessManager(this)) {
  network_->setProxy(QNetworkProxy::NoProxy);
  connect(server_, &QTcpServer::newConnection, this, &MediaRelay::accept);
}

MediaRelay::~MediaRelay() = default;

bool MediaRelay::listen() {
  if (server_->isListening()) return true;
  if (!server_->listen(QHostAddress::LocalHost, 0)) {
    logWarn("the media relay cannot listen on 127.0.0.1: {}", server_->errorString().toStdString());
    return false;
  }
  return true;
}

quint16 MediaRelay::port() const { return server_->serverPort(); }

QUrl MediaRelay::add(const QUrl& origin, HeaderList headers) {
  // Only web addresses are fetched: never local files or other schemes.
  const QString scheme = origin.scheme().toLower();
  if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || origin.host().isEmpty()) {
    logWarn("the media relay takes only http and https addresses");
    return {};
  }
  if (!listen()) return {};
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  QString token;
  for (quint32 word : words) token += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
  items_[token] = Item{origin, std::move(headers)};
  QUrl relayed;
  relayed.setScheme(QStringLiteral("http"));
  relayed.setHost(QStringLiteral("127.0.0.1"));
  relayed.setPort(server_->serverPort());
  relayed.setPath(QLatin1Char('/') + token);
  return relayed;
}

QString MediaRelay::tokenOf(const QUrl& relayed) { return relayed.path().mid(1); }

MediaRelay::Item* MediaRelay::itemOf(const QString& token) {
  auto it = items_.find(token);
  return it == items_.end() ? nullptr : &it->second;
}

QString MediaRelay::failureOf(const QUrl& relayed) const {
  auto it = items_.find(tokenOf(relayed));
  return it == items_.end() ? QString() : it->second.failure;
}

void MediaRelay::remove(const QUrl& relayed) {
  items_.erase(tokenOf(relayed));
  // Transfers of the item watch for it and end themselves.
  for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
    if (socket->property("token").toString() == tokenOf(relayed)) socket->abort();
  }
}

void MediaRelay::accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (connections_ >= kMaxConnections) {
      logInfo("the media relay serves {} connections already; one more is closed", connections_);
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++connections_;
    socket->setParent(this);
    auto head = std::make_shared<QByteArray>();
    connect(socket, &QObject::destroyed, this, [this] { --connections_; });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Until its request has come, a connection may stay only so long.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [socket] {
      logInfo("the media relay closes a connection that sent no request");
      socket->abort();
      socket->deleteLater();
    });
    idle->start(idleLimit_);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, head, idle] {
      if (socket->property("served").toBool()) {
        socket->readAll();  // one request per connection
        return;
      }
      head->append(socket->readAll());
      const qsizetype end = head->indexOf("\r\n\r\n");
      if (end < 0) {
        if (head->size() > kMaxHead) {
          socket->setProperty("served", true);
          answer(socket, 403);
        }
        return;
      }
      socket->setProperty("served", true);
      idle->stop();
      serve(socket, head->left(end));
    });
  }
}

void MediaRelay::serve(QTcpSocket* socket, const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  const QByteArray method = first.value(0);
  const QByteArray target = first.value(1);
  QByteArray range;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == "range") range = line.mid(colon + 1).trimmed();
  }
  const QString token = QString::fromLatin1(target.startsWith('/') ? target.mid(1) : QByteArray());
  auto it = items_.find(token);
  if (it == items_.end()) {
    logInfo("the media relay refused a request without a valid token");
    answer(socket, 403);
    return;
  }
  if (method != "GET" && method != "HEAD") {
    answer(socket, 405);
    return;
  }
  Item& item = it->second;
  if (item.checked == Checked::refused) {
    answer(socket, 415);
    return;
  }
  // Only the start of the body tells whether it is media; later parts wait until it was seen.
  if (item.checked == Checked::not_yet && method == "GET" && rangeStart(range) > 0) {
    answer(socket, 416);
    return;
  }
  socket->setProperty("token", token);
  if (!route_) {
    forward(socket, token, method, range, DownloadRoute{});
    return;
  }
  QPointer<QTcpSocket> client(socket);
  QPointer<MediaRelay> self(this);
  route_().then(this, [self, client, token, method, range](DownloadRoute route) {
    if (!self || !client || client->state() != QAbstractSocket::ConnectedState) return;
    if (!self->itemOf(token)) {
      answer(client, 403);  // forgotten meanwhile
      return;
    }
    self->forward(client, token, method, range, route);
  });
}

void MediaRelay::forward(QTcpSocket* socket, const QString& token, const QByteArray& method, const QByteArray& range,
                         const DownloadRoute& route) {
  Item& item = *itemOf(token);
  QNetworkRequest request(item.origin);
  for (const auto& [name, value] : item.headers) request.setRawHeader(name, value);
  // Bytes pass through as the origin sends them; nothing is unpacked on the way.
  request.setRawHeader("Accept-Encoding", "identity");
  if (!range.isEmpty()) request.setRawHeader("Range", range);
  if (!route.extraRoots.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromData(route.extraRoots, QSsl::Pem));
    request.setSslConfiguration(tls);
  }
  // The manager's proxy is the one a request is sent with.
  network_->setProxy(route.proxy.value_or(QNetworkProxy(QNetworkProxy::NoProxy)));
  QNetworkReply* reply = method == "HEAD" ? network_->head(request) : network_->get(request);
  reply->setReadBufferSize(kReadBuffer);
  reply->setParent(socket);

  // The state of one relayed answer: its head goes out once the start of the body has been
  // looked at (when it has to be), together with the bytes held for the look.
  struct Pass {
    bool headSent = false;
    bool sniffing = false;
    bool decided = false;
    bool refused = false;
    QByteArray held;
  };
  auto pass = std::make_shared<Pass>();
  QPointer<QTcpSocket> client(socket);
  QPointer<MediaRelay> self(this);
  const bool isGet = method == "GET";
  auto writeHead = [client, reply, pass] {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' +
                     reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray() + "\r\n";
    for (const char* name : {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges"}) {
      if (reply->hasRawHeader(name)) out += QByteArray(name) + ": " + reply->rawHeader(name) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    pass->headSent = true;
    client->write(out);
  };
  auto sendHead = [self, client, reply, pass, token, isGet, writeHead] {
    if (pass->headSent || pass->sniffing || pass->refused || !client || !self) return;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) return;
    const int status = statusValue.toInt();
    Item* item = self->itemOf(token);
    if (item && status >= 400) item->failure = l10n::tr(tp::serverAnswered) + QString::number(status);
    const bool fromStart =
        status == 200 || (status == 206 && reply->rawHeader("Content-Range").trimmed().startsWith("bytes 0-"));
    if (item && isGet && fromStart && item->checked == Checked::not_yet && !pass->decided) {
      pass->sniffing = true;
      return;
    }
    writeHead();
  };
  // Looks at the start once enough of it is held (or the body has ended): a picture is refused.
  auto sniff = [self, client, reply, pass, token, writeHead](bool ended) {
    if (!pass->sniffing || !client || !self) return;
    pass->held += reply->read(kSniffBytes - pass->held.size());
    if (pass->held.size() < kSniffBytes && !ended) return;
    pass->sniffing = false;
    pass->decided = true;
    Item* item = self->itemOf(token);
    const QString picture = pictureFormatOf(pass->held);
    if (!picture.isEmpty()) {
      logWarn("the media relay refused an item that is a {} picture", picture.toStdString());
      if (item) {
        item->checked = Checked::refused;
        item->failure = l10n::tr(tp::servesPictureBefore) + picture + l10n::tr(tp::servesPictureAfter);
      }
      pass->refused = true;
      reply->abort();
      answer(client, 415);
      return;
    }
    if (item) item->checked = Checked::media;
    writeHead();
    client->write(pass->held);
    pass->held.clear();
  };
  auto pump = [client, reply, pass, sendHead, sniff] {
    if (!client) return;
    sendHead();
    if (pass->sniffing) sniff(false);
    if (!pass->headSent) return;
    while (client->bytesToWrite() < kWriteBacklog && reply->bytesAvailable() > 0) {
      client->write(reply->read(64 * 1024));
    }
  };
  connect(reply, &QNetworkReply::metaDataChanged, socket, sendHead);
  connect(reply, &QNetworkReply::readyRead, socket, pump);
  connect(socket, &QTcpSocket::bytesWritten, reply, pump);
  connect(reply, &QNetworkReply::finished, socket, [self, client, reply, pass, token, pump, sendHead, sniff] {
    if (!client || pass->refused) return;
    if (!pass->headSent && !pass->sniffing && reply->error() != QNetworkReply::NoError &&
        !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
      logInfo("the media relay's origin failed: {}", reply->errorString().toStdString());
      if (self) {
        if (Item* item = self->itemOf(token)) item->failure = l10n::tr(tp::serverUnreachable) + reply->errorString();
      }
      answer(client, 502);
      return;
    }
    sendHead();
    if (pass->sniffing) sniff(true);
    if (!client || pass->refused || !pass->headSent) return;
    pump();
    // The rest drains, then the connection closes.
    if (reply->bytesAvailable() > 0) {
      QObject::connect(client, &QTcpSocket::bytesWritten, client, [client, reply] {
        if (client && reply->bytesAvailable() == 0 && client->bytesToWrite() == 0) client->disconnectFromHost();
      });
      return;
    }
    client->disconnectFromHost();
  });
  connect(socket, &QTcpSocket::disconnected, reply, [reply] {
    if (reply->isRunning()) reply->abort();
  });
}

}  // namespace lumiqo::ui::shell
