#include "ui/http_test_server.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTimer>

namespace ui_test {

QByteArray TestRequest::header(const QByteArray& name) const {
  auto it = headers.find(name.toLower());
  return it == headers.end() ? QByteArray() : it->second;
}

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
  server_.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        if (!buffer->contains("\r\n\r\n") || socket->property("served").toBool()) return;
        socket->setProperty("served", true);
        socket->setProperty("head", *buffer);
        serve(socket);
      });
    }
  });
}

TestHttpServer::~TestHttpServer() {
  for (auto& h : held_) {
    if (h.socket) h.socket->abort();
  }
  for (auto& s : silent_) {
    if (s) s->abort();
  }
}

QString TestHttpServer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

int TestHttpServer::requestCount(const QByteArray& target) const {
  int n = 0;
  for (const auto& r : requests_) n += r.target == target ? 1 : 0;
  return n;
}

int TestHttpServer::held() const {
  int n = 0;
  for (const auto& h : held_) n += h.socket ? 1 : 0;
  return n;
}

void TestHttpServer::release() {
  auto held = std::move(held_);
  held_.clear();
  for (auto& h : held) {
    if (!h.socket) continue;
    h.socket->write(h.rest);
    h.socket->disconnectFromHost();
  }
}

void TestHttpServer::serve(QTcpSocket* socket) {
  const QByteArray head = socket->property("head").toByteArray();
  const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
  TestRequest request;
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.target = first.value(1);
  for (int i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const int colon = line.indexOf(':');
    if (colon > 0) request.headers[line.left(colon).trimmed().toLower()] = line.mid(colon + 1).trimmed();
  }
  requests_.append(request);
  TestResponse response = handler_(request);
  if (response.noAnswer) {
    silent_.push_back(socket);
    return;
  }
  QByteArray body = response.body;
  int status = response.status;
  QByteArray contentRange;
  if (response.honourRange && status == 200) {
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-$"));
    auto match = range.match(QString::fromLatin1(request.header("range")));
    if (match.hasMatch()) {
      const qint64 from = match.captured(1).toLongLong();
      if (from < body.size()) {
        contentRange = "bytes " + QByteArray::number(from) + "-" + QByteArray::number(body.size() - 1) + "/" +
                       QByteArray::number(body.size());
        body = body.mid(from);
        status = 206;
      }
    }
  }
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + (status < 400 ? " OK" : " Error") + "\r\n";
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  out += "Connection: close\r\n";
  if (!contentRange.isEmpty()) out += "Content-Range: " + contentRange + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (response.dropAfter >= 0) {
    // The connection ends early: fewer bytes than announced.
    socket->write(out + body.left(response.dropAfter));
    socket->disconnectFromHost();
    return;
  }
  if (response.holdAfter >= 0) {
    socket->write(out + body.left(response.holdAfter));
    held_.push_back({socket, body.mid(response.holdAfter)});
    return;
  }
  if (response.trickleAfter >= 0) {
    // A connection that stays alive but hardly moves: no reader's idle timeout ends it.
    socket->write(out + body.left(response.trickleAfter));
    auto* timer = new QTimer(socket);
    auto rest = std::make_shared<QByteArray>(body.mid(response.trickleAfter));
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, rest] {
      socket->write(rest->left(1));
      rest->remove(0, 1);
      if (rest->isEmpty()) {
        timer->stop();
        socket->disconnectFromHost();
      }
    });
    timer->start(1000);
    return;
  }
  socket->write(out + body);
  socket->disconnectFromHost();
}

}  // namespace ui_test
