// Curl commands as browsers and documentation give them, pasted into the request editor and sent,
// against the request the real curl program sends for the same command: both reach one recording
// origin on loopback and must agree in method, target, headers and body.
#include <algorithm>
#include <map>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "ui/widgets/dialogs.h"
#include "ui/tools/request_editor.h"
#include "ui/engine/engine_handle.h"
#include "ui/request_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::tools;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;

namespace {

// One request as it arrived: header names in lower case, in order.
struct Recorded {
  QByteArray method, target, body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return {};
  }
};

// Reads each request whole (head and Content-Length body) and answers an empty 200.
class RecordingOrigin : public QObject {
 public:
  RecordingOrigin() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
          buffer->append(socket->readAll());
          if (auto request = complete(*buffer)) {
            requests.push_back(*request);
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
          }
        });
      }
    });
  }
  QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  std::vector<Recorded> requests;

 private:
  static std::optional<Recorded> complete(const QByteArray& data) {
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0) return std::nullopt;
    Recorded r;
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.target = first.value(1);
    qsizetype length = 0;
    for (int i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const int colon = line.indexOf(':');
      if (colon <= 0) continue;
      r.headers.emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
      if (r.headers.back().first == "content-length") length = r.headers.back().second.toLongLong();
    }
    if (data.size() < end + 4 + length) return std::nullopt;
    r.body = data.mid(end + 4, length);
    return r;
  }
  QTcpServer server_;
};

// What both senders must agree on. Connection handling, the Host and length headers are the
// transport's; curl's own User-Agent is curl's; the Accept-Encoding list depends on the build.
struct Comparable {
  QByteArray method, target, body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  bool operator==(const Comparable&) const = default;
};

void PrintTo(const Comparable& c, std::ostream* out) {
  *out << c.method.toStdString() << " " << c.target.toStdString() << "\n";
  for (const auto& [n, v] : c.headers) *out << "  " << n.toStdString() << ": " << v.toStdString() << "\n";
  *out << "  body: " << c.body.toStdString();
}

Comparable comparable(const Recorded& r) {
  Comparable c{r.method, r.target, r.body, {}};
  QByteArray boundary;
  for (auto [name, value] : r.headers) {
    if (name == "host" || name == "content-length" || name == "connection" || name == "expect") continue;
    if (name == "user-agent" && value.startsWith("curl/")) continue;
    if (name == "accept-encoding") value = "(any)";
    if (name == "content-type" && value.contains("boundary=")) {
      boundary = value.mid(value.indexOf("boundary=") + 9);
      value.replace(boundary, "BOUNDARY");
    }
    c.headers.emplace_back(name, value);
  }
  if (!boundary.isEmpty()) c.body.replace(boundary, "BOUNDARY");
  std::sort(c.headers.begin(), c.headers.end());
  return c;
}

class CurlImport : public request_test::ViewTest {
 protected:
  CurlImport() {
    engine = std::make_unique<EngineHandle>(EngineOptions{dir / "settings", dir / "support", 1});
    engine->start();
    tools.engine = ToolEngine(engine.get());
    bus.handler = [](int, const std::string&, Json, WindowBus::Answer done) {
      QTimer::singleShot(0, [done] { done(nullptr, nullptr); });  // no local proxy: straight to the origin
    };
  }
  ~CurlImport() override {
    for (ModalDialog* open : ModalDialog::openOn(&window)) open->finish(std::nullopt);
    delete editor;
    engine->stop();
  }

  // Runs the command with the real curl (bash reads it) and returns what arrived.
  std::optional<Recorded> sentByCurl(const QString& command) {
    const std::size_t before = origin.requests.size();
    QProcess bash;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(dir.path().string()));  // no ~/.curlrc
    bash.setProcessEnvironment(environment);
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), command + QStringLiteral(" -s -o /dev/null")});
    if (!ui_test::waitUntil([&] { return bash.state() == QProcess::NotRunning; })) return std::nullopt;
    if (origin.requests.size() != before + 1) return std::nullopt;
    return origin.requests.back();
  }

  // Pastes the command into a new editor, confirms the conversion and presses Send.
  std::optional<Recorded> sentByEditor(const QString& command) {
    delete editor;
    *clipboard = command;
    auto model = std::make_shared<RequestEditorModel>(tools.seams.appVersion());
    editor = place(new RequestEditor(model, tools.context(), WindowController(20, &bus)));
    editor->urlField()->setFocus();
    QTest::keyClick(editor->urlField(), Qt::Key_V, Qt::ControlModifier);
    if (!ui_test::waitUntil([&] { return !ModalDialog::openOn(&window).isEmpty(); })) return std::nullopt;
    ModalDialog::openOn(&window)[0]->finish(true);
    ui_test::settle();
    const std::size_t before = origin.requests.size();
    QPushButton* send = editor->findChild<QPushButton*>(QStringLiteral("send"));
    if (!send) return std::nullopt;
    QTest::mouseClick(send, Qt::LeftButton);
    if (!ui_test::waitUntil([&] { return origin.requests.size() == before + 1; })) return std::nullopt;
    return origin.requests.back();
  }

  RecordingOrigin origin;
  std::unique_ptr<EngineHandle> engine;
  QPointer<RequestEditor> editor;
};

struct Case {
  const char* name;
  QString pasted;          // "O" stands for the origin
  QString runByCurl = {};  // the bash twin of a Windows form, run instead of it
};

QString withOrigin(QString text, const QString& origin) { return text.replace(QStringLiteral("O/"), origin + "/"); }

TEST_F(CurlImport, TheEditorSendsWhatCurlSends) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) << "curl is needed";
  const QString chromiumBash =
      "curl 'O/api/items?id=7&q=a%26b' \\\n"
      "  -H 'accept: application/json, text/plain, */*' \\\n"
      "  -H 'accept-language: en-US,en;q=0.9' \\\n"
      "  -H 'content-type: application/json' \\\n"
      "  -H 'cookie: sid=abc; theme=dark' \\\n"
      "  -H 'origin: https://app.example' \\\n"
      "  -H 'user-agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0' \\\n"
      "  --data-raw '{\"name\":\"x\",\"tags\":[\"a\",\"b\"]}' \\\n"
      "  --compressed";
  const QString chromiumCmd =
      "curl ^\"O/api/items?id=7^&q=a%^26b^\" ^\n"
      "  -H ^\"accept: application/json, text/plain, */*^\" ^\n"
      "  -H ^\"accept-language: en-US,en;q=0.9^\" ^\n"
      "  -H ^\"content-type: application/json^\" ^\n"
      "  -H ^\"cookie: sid=abc; theme=dark^\" ^\n"
      "  -H ^\"origin: https://app.example^\" ^\n"
      "  -H ^\"user-agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 ^(KHTML, like Gecko^) Chrome/120.0.0.0^\" ^\n"
      "  --data-raw ^\"^{^\\^\"name^\\^\":^\\^\"x^\\^\",^\\^\"tags^\\^\":^[^\\^\"a^\\^\",^\\^\"b^\\^\"^]^}^\" ^\n"
      "  --compressed";
  const std::vector<Case> cases = {
      {"Chromium, bash", chromiumBash},
      {"Chromium, cmd", chromiumCmd, chromiumBash},
      {"Chromium, bash, a $'…' body with a line break, a quote and é",
       "curl 'O/form' \\\n  -H 'content-type: text/plain' \\\n  -b 'sid=1; a=2' \\\n"
       "  --data-raw $'line1\\nline2 it\\'s \\u00e9'"},
      {"Chromium, cmd, a body with a line break",
       "curl ^\"O/form^\" ^\n  -H ^\"content-type: text/plain^\" ^\n  --data-raw ^\"line1^\n\nline2 done^\"",
       "curl 'O/form' \\\n  -H 'content-type: text/plain' \\\n  --data-raw $'line1\\nline2 done'"},
      {"Chromium, bash, a plain GET", "curl 'O/get?x=%E4%B8%AD&y=a+b' \\\n  -H 'accept: */*' \\\n  --compressed"},
      {"Firefox, bash, one line",
       "curl 'O/submit' -X POST -H 'User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0' "
       "-H 'Accept: */*' -H 'Accept-Language: en-US,en;q=0.5' -H 'Accept-Encoding: gzip, deflate, br' "
       "-H 'Content-Type: application/json' -H 'Origin: http://app.example' -H 'Connection: keep-alive' "
       "-H 'Cookie: sid=abc' --data-raw '{\"a\":1}'"},
      {"Firefox, Windows",
       "curl ^\"O/submit^\" ^\n  -X POST ^\n  -H ^\"Accept: */*^\" ^\n  -H ^\"Content-Type: application/json^\" ^\n"
       "  --data-raw ^\"^{^\\^\"a^\\^\":1^}^\"",
       "curl 'O/submit' -X POST -H 'Accept: */*' -H 'Content-Type: application/json' --data-raw '{\"a\":1}'"},
      {"options before the URL on one line", "curl -X PUT 'O/put' -H 'X-A: 1' -H 'X-B: 2' -d 'a=1'"},
      {"double quotes", "curl \"O/dq\" -H \"Authorization: Bearer abc\" -H \"X-Say: \\\"hi\\\" \\$5\""},
      {"user and cookie", "curl -u user:pass --cookie 'sid=123' 'O/'"},
      {"an unquoted URL", "curl O/unquoted?x=1"},
      {"--url, agent, referer, -G with encoded data",
       "curl --url 'O/u' -A 'Agent/1' -e 'https://ref.example/' -G -d 'a=1' --data-urlencode 'q=a b&c'"},
      {"--data-urlencode without -G", "curl 'O/enc' --data-urlencode 'name=Größe 😀' --data-urlencode '=x y'"},
      {"a multipart form", "curl -F 'field=value' -F 'note=hello world;type=text/plain' 'O/upload'"},
      {"HEAD", "curl -I 'O/head'"},
      {"-X GET with data sends GET", "curl -X GET -d x 'O/getbody'"},
      {"joined flags and -XDELETE", "curl -sSLk -XDELETE 'O/del' -H 'X-Multi: a' --data-binary 'raw+data'"},
      {"several data joined", "curl -d a=1 -d b=2 --data-ascii c=3 'O/join'"},
      {"a removed and an empty header", "curl -H 'Accept:' -H 'X-Empty;' 'O/rm'"},
      {"ignored options with values", "curl -x '' -m 30 --connect-timeout 5 -o /dev/null 'O/ignored' -L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString pasted = withOrigin(c.pasted, origin.origin());
    const QString run = withOrigin(c.runByCurl.isEmpty() ? c.pasted : c.runByCurl, origin.origin());
    const auto byCurl = sentByCurl(run);
    ASSERT_TRUE(byCurl) << "curl sent nothing for " << run.toStdString();
    const auto byEditor = sentByEditor(pasted);
    ASSERT_TRUE(byEditor) << "the editor sent nothing";
    EXPECT_EQ(comparable(*byEditor), comparable(*byCurl));
  }
}

TEST_F(CurlImport, ACommandThatDoesNotConvertKeepsTheRequestAndSaysWhy) {
  struct Failing {
    QString pasted;
    QString en, zh;
  };
  const std::vector<Failing> cases = {
      {"curlx 'http://a.test/'", "Import failed: this is not a curl command", "导入失败：这不是 curl 命令"},
      {"curl -H 'a: 1'", "Import failed: the command has no URL", "导入失败：命令中没有网址"},
      {"curl 'ftp://a.test/file'", "Import failed: only http and https URLs can be imported, not ftp",
       "导入失败：只能导入 http 或 https 网址，而不是 ftp"},
      {"curl 'http://a.test/' -d @body.json", "Import failed: values read from files are not imported: -d",
       "导入失败：不读取文件中的值：-d"},
      {"curl 'http://a.test/' -H 'a: 1", "Import failed: a quote is never closed", "导入失败：有引号没有闭合"},
      {"curl 'http://a.test/' --frobnicate", "Import failed: the option is not supported: --frobnicate",
       "导入失败：不支持的选项：--frobnicate"},
      {"curl 'http://a.test/' -X 'NOPE'", "Import failed: not a request method: NOPE", "导入失败：不是请求方法：NOPE"},
  };
  for (const char* language : {"en", "zh"}) {
    l10n::setActiveLanguage(language);
    for (const Failing& c : cases) {
      SCOPED_TRACE(c.pasted.toStdString());
      delete editor;
      auto request = std::make_shared<HttpRequest>(HttpMethod::put, "https://kept.test/p?k=1");
      request->headers.add("X-Kept", "1");
      request->body = toBytes("kept body");
      auto model = std::make_shared<RequestEditorModel>(tools.seams.appVersion(), request);
      editor = place(new RequestEditor(model, tools.context(), WindowController(20, &bus)));
      *clipboard = c.pasted;
      QTest::keyClick(editor->urlField(), Qt::Key_V, Qt::ControlModifier);
      ASSERT_TRUE(ui_test::waitUntil([&] { return !ModalDialog::openOn(&window).isEmpty(); }));
      ModalDialog::openOn(&window)[0]->finish(true);
      ui_test::settle();
      EXPECT_EQ(toastText(), QString(language) == "en" ? c.en : c.zh);
      ASSERT_NE(Toast::shownOn(&window), nullptr);
      EXPECT_GE(Toast::shownOn(&window)->durationMs(), 3000);
      EXPECT_EQ(editor->urlField()->text(), "https://kept.test/p?k=1");
      EXPECT_EQ(editor->methodList()->currentText(), "PUT");
      EXPECT_EQ(editor->bodyField()->toPlainText(), "kept body");
      EXPECT_EQ(model->headers.rows, (std::vector<KeyVal>{{true, "X-Kept", "1"}}));
    }
  }
}

TEST_F(CurlImport, TheUrlStaysAsWrittenAndTheTableShowsItDecoded) {
  sentByEditor(withOrigin("curl 'O/?q=a%26b&x=1&s=%E4%B8%AD'", origin.origin()));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->urlField()->text(), origin.origin() + "/?q=a%26b&x=1&s=%E4%B8%AD");
  EXPECT_EQ(editor->model().params.rows,
            (std::vector<KeyVal>{{true, "q", "a&b"}, {true, "x", "1"}, {true, "s", "中"}}));
  ASSERT_FALSE(origin.requests.empty());
  EXPECT_EQ(origin.requests.back().target, "/?q=a%26b&x=1&s=%E4%B8%AD");
}

}  // namespace
