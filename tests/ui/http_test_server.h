// A small HTTP/1.1 server on 127.0.0.1 for the screens' tests, on the UI thread's loop. One
// request per connection. The handler decides the answer; answers can honour Range, break off
// after some bytes, hold their body until released, or never come.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace ui_test {

struct TestRequest {
  QByteArray method;
  QByteArray target;
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray header(const QByteArray& name) const;
};

struct TestResponse {
  int status = 200;
  QByteArray body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  bool honourRange = false;  // "Range: bytes=N-" gives 206 with the rest
  int dropAfter = -1;        // announce the whole length, send this many body bytes, then close
  int holdAfter = -1;        // send this many body bytes, the rest once release() is called
  int trickleAfter = -1;     // send this many body bytes, then one byte a second
  bool noAnswer = false;     // read the request and never answer
};

class TestHttpServer : public QObject {
 public:
  using Handler = std::function<TestResponse(const TestRequest&)>;
  explicit TestHttpServer(Handler handler);
  ~TestHttpServer() override;

  QString url(const QString& path) const;
  const QList<TestRequest>& requests() const { return requests_; }
  int requestCount(const QByteArray& target) const;
  // Sends the held rest of every held answer.
  void release();
  // Answers held so far that wait for release().
  int held() const;

 private:
  void serve(QTcpSocket* socket);
  struct Held {
    QPointer<QTcpSocket> socket;
    QByteArray rest;
  };
  Handler handler_;
  QTcpServer server_;
  QList<TestRequest> requests_;
  std::vector<Held> held_;
  std::vector<QPointer<QTcpSocket>> silent_;
};

}  // namespace ui_test
