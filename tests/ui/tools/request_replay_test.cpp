// The request editor against real programs: curl commands run by /bin/sh and the same commands
// imported and sent by the editor reach a local origin alike; and the editor as its own process
// replays through the engine's console program when a hub answers "getProxyInfo", directly
// without one.
#include <fstream>
#include <iostream>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/widgets/dialogs.h"
#include "ui/windows/window_hub.h"
#include "ui/tools/http_body_widget.h"
#include "ui/tools/request_editor.h"
#include "ui/engine/engine_handle.h"
#include "support/test_ports.h"
#include "ui/request_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::tools;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;
namespace fs = std::filesystem;

namespace {

// An origin on 127.0.0.1 that keeps every request as it came: method, target, headers with
// their spelling, body.
class RecordingOrigin : public QObject {
 public:
  struct Seen {
    QByteArray method, target, body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray& name) const {
      for (const auto& [key, value] : headers) {
        if (key.toLower() == name.toLower()) return value;
      }
      return {};
    }
  };
  RecordingOrigin() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
          buffer->append(socket->readAll());
          const int end = buffer->indexOf("\r\n\r\n");
          if (end < 0 || socket->property("served").toBool()) return;
          Seen seen;
          const QList<QByteArray> lines = buffer->left(end).split('\n');
          const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
          seen.method = first.value(0);
          seen.target = first.value(1);
          qsizetype length = 0;
          for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0) continue;
            seen.headers.emplace_back(line.left(colon), line.mid(colon + 1).trimmed());
            if (line.left(colon).toLower() == "content-length") length = line.mid(colon + 1).trimmed().toLongLong();
          }
          if (buffer->size() < end + 4 + length) return;  // the body is still coming
          socket->setProperty("served", true);
          seen.body = buffer->mid(end + 4, length);
          seen_.push_back(seen);
          const QByteArray body = R"({"seen":")" + seen.target + R"("})";
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
          socket->disconnectFromHost();
        });
      }
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  QTcpServer server_;
  std::vector<Seen> seen_;
};

// Commands in the form a browser copies them ("ORIGIN" stands for the origin's address).
const char* const kCommands[] = {
    "curl 'ORIGIN/api/items?id=7&q=a%20b' \\\n"
    "  -H 'accept: application/json' \\\n"
    "  -H 'content-type: application/json' \\\n"
    "  -H 'x-token: abc' \\\n"
    "  --data-raw '{\"name\":\"x\",\"n\":1}'",
    "curl 'ORIGIN/put/here' \\\n"
    "  -X 'PUT' \\\n"
    "  -H 'content-type: text/plain' \\\n"
    "  --data-raw 'line one\n"
    "line two'",
    "curl 'ORIGIN/get?x=1' \\\n"
    "  -H 'accept-language: en' \\\n"
    "  -H 'cookie: a=1; b=2'",
};

class CurlAlike : public request_test::ViewTest {};

TEST_F(CurlAlike, TheOriginSeesWhatCurlSends) {
  RecordingOrigin origin;
  EngineHandle engine(EngineOptions{dir / "settings", dir / "support", 1});
  engine.start();
  tools.engine = ToolEngine(&engine);
  bus.handler = [](int, const std::string&, Json, WindowBus::Answer done) { done(nullptr, nullptr); };
  for (const char* fixture : kCommands) {
    QString command = QString::fromUtf8(fixture);
    command.replace(QStringLiteral("ORIGIN"), origin.url());
    SCOPED_TRACE(command.toStdString());
    const std::size_t before = origin.seen().size();
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), command + QStringLiteral(" --silent --output /dev/null")});
    ASSERT_TRUE(ui_test::waitUntil([&] { return shell.state() == QProcess::NotRunning; }));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    ASSERT_EQ(origin.seen().size(), before + 1);

    auto model = std::make_shared<RequestEditorModel>(tools.seams.appVersion());
    auto* editor = place(new RequestEditor(model, tools.context(), std::nullopt, false));
    *clipboard = command;
    editor->curlParse();
    ASSERT_EQ(ModalDialog::openOn(&window).size(), 1);
    ModalDialog::openOn(&window)[0]->finish(true);
    ui_test::settle();
    editor->sendRequest();
    ASSERT_TRUE(ui_test::waitUntil([&] { return origin.seen().size() == before + 2; }));
    ASSERT_TRUE(ui_test::waitUntil([&] { return editor->statusText() == "200  OK"; }));
    const auto& byCurl = origin.seen()[before];
    const auto& byEditor = origin.seen()[before + 1];
    EXPECT_EQ(byEditor.method, byCurl.method);
    EXPECT_EQ(byEditor.target, byCurl.target);
    EXPECT_EQ(byEditor.body, byCurl.body);
    for (const auto& [name, value] : byCurl.headers) {
      const QByteArray lower = name.toLower();
      if (lower == "user-agent" || lower == "accept" || lower == "host" || lower == "content-length") continue;
      EXPECT_EQ(byEditor.header(name), value) << name.toStdString();
    }
    EXPECT_EQ(byEditor.header("host"), byCurl.header("host"));
    delete editor;
  }
  engine.stop();
}

#if defined(LUMIQO_PROGRAM) && defined(LUMIQO_PROXY_HOST)

// The port of the first "listening on port <n>" line a program writes on its standard output
// (the engine's console program), or of the first line that is a number (the test's origin);
// 0 when the program ends or 20 s go by first.
int announcedPort(QProcess& process) {
  int port = 0;
  ui_test::waitUntil([&] {
    while (port == 0 && process.canReadLine()) {
      QString line = QString::fromUtf8(process.readLine()).trimmed();
      if (line.startsWith(QStringLiteral("listening on port "))) line = line.mid(18);
      bool number = false;
      const int value = line.toInt(&number);
      if (number) port = value;
    }
    return port > 0 || process.state() == QProcess::NotRunning;
  });
  return port;
}

std::vector<Json> linesOf(const fs::path& file, const std::string& kind) {
  std::vector<Json> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.value("kind", parsed.value("event", "")) == kind) lines.push_back(parsed);
  }
  return lines;
}

// The engine's console program on a port of its own, and the request editor as a process, in one
// home; an HTTPS origin whose authority only the engine trusts.
class ReplayThroughTheEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = QProcessEnvironment::systemEnvironment();
    fs::create_directories(settings());
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((home / "runtime").string()));
    qunsetenv("XDG_DATA_HOME");
    // Port 0: the engine listens on any free port and says which.
    std::ofstream(settings() / "localServerConfig")
        << Json{{"port", 0}, {"enableSystemProxy", false}, {"startup", true}}.dump();
    std::ofstream(settings() / "UiConfig") << R"({"language":"en"})";
    makeAuthority();
    startOrigin();
    startProxy();
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& entry : fs::directory_iterator(home.path())) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".jsonl") || name == "origin.log") {
          std::cerr << name << ":\n" << ui_test::readFile(entry.path()).substr(0, 4000) << std::endl;
        }
      }
    }
    for (auto& process : processes) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(10000)) process->kill();
      process->waitForFinished(5000);
    }
    hub.reset();
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
      const QString key = QString::fromLatin1(name);
      if (saved.contains(key))
        qputenv(name, saved.value(key).toLocal8Bit());
      else
        qunsetenv(name);
    }
  }
  fs::path settings() const { return home / ".Lumiqo"; }

  void run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }
  void makeAuthority() {
    const QString d = QString::fromStdString(home.path().string());
    run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem",
                    "-days", "2", "-subj", "/CN=Replay Test CA"});
    std::ofstream(home / "leaf.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    run("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/leaf.key", "-out", d + "/leaf.csr",
                    "-subj", "/CN=localhost"});
    run("openssl", {"x509", "-req", "-in", d + "/leaf.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
                    "-CAcreateserial", "-out", d + "/leaf.pem", "-days", "2", "-extfile", d + "/leaf.ext"});
  }
  QProcess* start(const QString& program, const QStringList& arguments, QProcessEnvironment environment) {
    auto process = std::make_unique<QProcess>();
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString((home / "runtime").string()));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    processes.push_back(std::move(process));
    return processes.back().get();
  }
  void startOrigin() {
    std::ofstream(home / "origin.py") << R"(
import http.server, json, ssl, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a):
        with open(sys.argv[3], "a") as f: f.write(self.command + " " + self.path + "\n")
    def do_GET(self):
        body = json.dumps({"secure": self.path}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.HTTPServer(("127.0.0.1", 0), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
    const QString d = QString::fromStdString(home.path().string());
    QProcess* origin =
        start("/usr/bin/python3", {d + "/origin.py", d + "/leaf.pem", d + "/leaf.key", d + "/origin.log"},
              QProcessEnvironment::systemEnvironment());
    originPort = announcedPort(*origin);
    ASSERT_GT(originPort, 0) << "the origin did not say its port";
  }
  void startProxy() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSL_CERT_FILE"), QString::fromStdString((home / "ca.pem").string()));
    QProcess* proxy =
        start(QStringLiteral(LUMIQO_PROXY_HOST),
              {"--home", QString::fromStdString(home.path().string()), "--events",
               QString::fromStdString((home / "events.jsonl").string()), "--no-system-proxy", "--loops", "1"},
              environment);
    proxyPort = announcedPort(*proxy);
    ASSERT_GT(proxyPort, 0) << "the engine did not say its port";
    // The engine makes its root authority as it starts; the editor must find the same one.
    const fs::path authority = home / ".local" / "share" / "Lumiqo" / "Lumiqo";
    ASSERT_TRUE(ui_test::waitUntil(
        [&] { return fs::exists(authority / "Lumiqo.crt") && fs::exists(authority / "Lumiqo_key.pem"); }));
  }
  void hostHub() {
    Folders folders = Folders::platformDefaults();
    folders.settings = settings();
    hub = std::make_unique<WindowHub>(folders);
    ASSERT_TRUE(hub->listen());
    const int port = proxyPort;
    hub->localBus().setMethodHandler([port](const std::string& method, const Json&, int, WindowBus::Reply reply) {
      if (method == "getProxyInfo")
        reply.answer(Json{{"host", "127.0.0.1"}, {"port", port}});
      else
        reply.answer("done");
    });
  }
  // Starts an editor for `url`, sends once, and waits for the journal to say how it ended.
  fs::path sendFromEditor(const std::string& url, const std::string& tag) {
    const fs::path journal = home / ("journal-" + tag + ".jsonl");
    const fs::path actions = home / ("actions-" + tag + ".jsonl");
    std::ofstream(actions) << R"({"do":"send"})"
                           << "\n";
    Json startObject{
        {"name", "RequestEditor"},
        {"request", Json{{"_class", "HttpRequest"}, {"uri", url}, {"method", "GET"}, {"headers", Json::object()}}}};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LUMIQO_TEST_JOURNAL"), QString::fromStdString(journal.string()));
    environment.insert(QStringLiteral("LUMIQO_TEST_ACTIONS"), QString::fromStdString(actions.string()));
    start(QStringLiteral(LUMIQO_PROGRAM), {"multi_window", "5", QString::fromStdString(startObject.dump())},
          environment);
    // Done: a response, or a failure's toast once the progress indicator is gone.
    EXPECT_TRUE(ui_test::waitUntil(
        [&] {
          return !linesOf(journal, "response").empty() ||
                 (!linesOf(journal, "toast").empty() && linesOf(journal, "progress").size() >= 2);
        },
        std::chrono::seconds(40)));
    return journal;
  }
  // Sends a plain GET for `url` through the engine and waits until the engine reports it: the
  // engine reports in order on its one loop, so anything it took before is reported by then too.
  void sendThroughEngine(const std::string& url) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(proxyPort));
    ASSERT_TRUE(socket.waitForConnected(10000));
    socket.write(QByteArray::fromStdString("GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(ui_test::waitUntil([&] { return captured(url); })) << url;
  }
  bool captured(const std::string& url) const {
    for (const Json& line : linesOf(home / "events.jsonl", "onRequest")) {
      if (line.value("url", "") == url) return true;
    }
    return false;
  }

  TempDir home;
  QProcessEnvironment saved;
  int proxyPort = 0, originPort = 0;
  std::unique_ptr<WindowHub> hub;
  std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ReplayThroughTheEngine, GoesThroughTheProxyWhileTheHubNamesIt) {
  hostHub();
  const std::string url = "https://localhost:" + std::to_string(originPort) + "/secure?via=proxy";
  const fs::path journal = sendFromEditor(url, "proxy");
  std::vector<Json> responses = linesOf(journal, "response");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["status"], "200  OK");
  EXPECT_EQ(responses[0]["body"], R"({"secure": "/secure?via=proxy"})");
  EXPECT_TRUE(ui_test::waitUntil([&] { return captured(url); })) << "the engine captured the replay";
  std::vector<Json> asked = linesOf(journal, "answer");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0]["method"], "getProxyInfo");
  EXPECT_EQ(asked[0]["ok"], true);
}

TEST_F(ReplayThroughTheEngine, WithoutAHubItGoesDirectly) {
  RecordingOrigin plain;
  const std::string url = plain.url().toStdString() + "/alone";
  const fs::path journal = sendFromEditor(url, "alone");
  std::vector<Json> responses = linesOf(journal, "response");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["status"], "200  OK");
  ASSERT_EQ(plain.seen().size(), 1u);
  EXPECT_EQ(plain.seen()[0].target, "/alone");
  sendThroughEngine(plain.url().toStdString() + "/after");
  EXPECT_FALSE(captured(url)) << "not through the engine";
}

TEST_F(ReplayThroughTheEngine, AnOriginThatIsDownToastsAndTheIndicatorGoes) {
  hostHub();
  const lumiqo::test::ClosedPort closed;
  const std::string url = "https://localhost:" + std::to_string(closed.port()) + "/down";
  const fs::path journal = sendFromEditor(url, "down");
  EXPECT_TRUE(linesOf(journal, "response").empty());
  std::vector<Json> toasts = linesOf(journal, "toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0]["text"], "Failed: connection refused");
  std::vector<Json> progress = linesOf(journal, "progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress.back()["on"], false);
}

#endif

}  // namespace
