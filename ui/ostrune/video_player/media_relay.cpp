#include "ui/ostrune/video_player/media_relay.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "base/logger.h"

namespace lumiqo::ui {

namespace {

constexpr qsizetype kMaxHead = 16 * 1024;
// Bytes the relay holds for a slow player before it stops reading from the origin.
constexpr qint64 kReadBuffer = 1 << 20;
constexpr qint64 kWriteBacklog = 2 << 20;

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

MediaRelay& MediaRelay::shared() {
  static MediaRelay* relay = new MediaRelay(QCoreApplication::instance());
  return *relay;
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
  socket->setProperty("token", token);

  QNetworkRequest request(it->second.origin);
  for (const auto& [name, value] : it->second.headers) request.setRawHeader(name, value);
  // Bytes pass through as the origin sends them; nothing is unpacked on the way.
  request.setRawHeader("Accept-Encoding", "identity");
  if (!range.isEmpty()) request.setRawHeader("Range", range);
  QNetworkReply* reply = method == "HEAD" ? network_->head(request) : network_->get(request);
  reply->setReadBufferSize(kReadBuffer);
  reply->setParent(socket);

  QPointer<QTcpSocket> client(socket);
  auto headSent = std::make_shared<bool>(false);
  auto sendHead = [client, reply, headSent] {
    if (*headSent || !client) return;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) return;
    *headSent = true;
    const int status = statusValue.toInt();
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' +
                     reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray() + "\r\n";
    for (const char* name : {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges"}) {
      if (reply->hasRawHeader(name)) out += QByteArray(name) + ": " + reply->rawHeader(name) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    client->write(out);
  };
  auto pump = [client, reply, sendHead] {
    if (!client) return;
    sendHead();
    while (client->bytesToWrite() < kWriteBacklog && reply->bytesAvailable() > 0) {
      client->write(reply->read(64 * 1024));
    }
  };
  connect(reply, &QNetworkReply::metaDataChanged, socket, sendHead);
  connect(reply, &QNetworkReply::readyRead, socket, pump);
  connect(socket, &QTcpSocket::bytesWritten, reply, pump);
  connect(reply, &QNetworkReply::finished, socket, [client, reply, headSent, pump] {
    if (!client) return;
    if (!*headSent && reply->error() != QNetworkReply::NoError &&
        !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
      logInfo("the media relay's origin failed: {}", reply->errorString().toStdString());
      answer(client, 502);
      return;
    }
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

}  // namespace lumiqo::ui
