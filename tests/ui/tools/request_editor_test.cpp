#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include "l10n/texts_request.h"
#include "ui/widgets/dialogs.h"
#include "ui/app/multi_window.h"
#include "ui/tools/http_body_widget.h"
#include "ui/tools/request_editor.h"
#include "ui/tools/request_editor_model.h"
#include "ui/engine/engine_handle.h"
#include "ui/http_test_server.h"
#include "support/test_ports.h"
#include "ui/request_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::tools;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;

namespace {

std::vector<KeyVal> rows(std::initializer_list<KeyVal> list) { return list; }

// The version a new editor's User-Agent names.
const AppVersion kVersion{QStringLiteral("9.8.7"), QStringLiteral("6")};

TEST(RequestEditorSync, UrlAndParameterTableFollowEachOther) {
  RequestEditorModel model(kVersion);
  EXPECT_EQ(model.url(), "https://");
  EXPECT_EQ(model.method(), "GET");
  EXPECT_EQ(model.params.rows, rows({KeyVal{}}));
  EXPECT_EQ(model.headers.rows, rows({{true, "User-Agent", "Lumiqo/9.8.7"}, {true, "Accept", "*/*"}}));

  model.setUrl("https://a.test/p?x=1&y");
  EXPECT_EQ(model.params.rows, rows({{true, "x", "1"}, {true, "y", ""}}));
  model.params.rows[1].value = "2&3";
  model.setUrlFromParams();
  EXPECT_EQ(model.url(), "https://a.test/p?x=1&y=2%263");

  // Flags stay when the URL changes; extra rows go; nothing is decoded.
  model.params.rows[0].enabled = false;
  model.setUrl("https://a.test/p? a = %20b ");
  EXPECT_EQ(model.params.rows, rows({{false, "a", "%20b"}}));
  model.setUrlFromParams();
  EXPECT_EQ(model.url(), "https://a.test/p?") << "every row unchecked leaves a bare \"?\"";

  // Rows without a key never reach the URL; a URL without "?" gets one.
  model.setUrl("https://b.test/");
  EXPECT_EQ(model.params.rows, rows({{false, "", ""}})) << "row 0 keeps its flag";
  model.params.rows.push_back({true, "k", "v"});
  model.setUrlFromParams();
  EXPECT_EQ(model.url(), "https://b.test/?k=v");
  EXPECT_EQ(queryPart("https://x/?a=1?b "), "a=1?b");
  EXPECT_EQ(urlWithQuery("https://x/?old#f", "n=1"), "https://x/?n=1");
}

TEST(RequestEditorSync, ARequestFillsTheTablesDecoded) {
  auto request = std::make_shared<HttpRequest>(HttpMethod::propfind, "https://a.test/dav?q=a%20b&q=c+d&e");
  request->headers.add("X-A", "1");
  request->headers.add("X-A", "2");
  request->body = toBytes("δ body");
  RequestEditorModel model(kVersion, request);
  EXPECT_EQ(model.method(), "PROPFIND");
  EXPECT_EQ(model.params.rows, rows({{true, "q", "a b"}, {true, "q", "c d"}, {true, "e", ""}}));
  EXPECT_EQ(model.headers.rows, rows({{true, "X-A", "1"}, {true, "X-A", "2"}}));
  EXPECT_EQ(model.body, "δ body");
  EXPECT_EQ(model.buildRequest()->method, HttpMethod::propfind) << "kept, although the list does not offer it";

  RequestEditorModel bare(kVersion, std::make_shared<HttpRequest>(HttpMethod::get, "https://a.test/plain"));
  EXPECT_TRUE(bare.params.rows.empty());
}

TEST(RequestEditorSync, TheHeaderMapAndTheBuiltRequest) {
  RequestEditorModel model(kVersion);
  model.headers.rows = rows({{true, "A", "1"},
                             {true, "", "dropped"},
                             {true, "B", "2"},
                             {false, "C", "off"},
                             {true, "A", "3"},
                             {true, " A", "untrimmed"}});
  EXPECT_EQ(model.headers.getParams(), (HeaderMap{{"A", {"1", "3"}}, {"B", {"2"}}, {" A", {"untrimmed"}}}));
  model.setUrl("http://127.0.0.1:8080/p a?x=1#frag");
  model.setMethod("POST");
  model.body = "é";
  auto request = model.buildRequest();
  EXPECT_EQ(request->method, HttpMethod::post);
  EXPECT_EQ(request->uri(), "/p%20a?x=1") << "the origin form goes on the request line";
  EXPECT_EQ(request->requestUrl(), "http://127.0.0.1:8080/p%20a?x=1");
  EXPECT_EQ(*request->headers.getList("A"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(toString(*request->body), "é");
  model.setUrl("not a url");
  EXPECT_THROW(model.buildRequest(), std::invalid_argument);
}

// What a send told its screen, in order.
struct RecordedView final : RequestEditorModel::SendView {
  std::vector<std::string> told;
  void showResponse() override { told.push_back("response"); }
  void showProgress() override { told.push_back("progress"); }
  void sendFailed(SendFailure) override { told.push_back("failed"); }
  void responseArrived(const std::shared_ptr<HttpResponse>&) override { told.push_back("arrived"); }
};

// The model sends without the editor's widgets; a request that cannot go out is said in place of
// the response, and neither window 0 nor the engine is asked (a tool window makes its engine only
// for a request that goes out).
TEST(RequestEditorSync, AnUnsendableRequestIsSaidWithoutAskingTheProxyOrTheEngine) {
  l10n::setActiveLanguage("en");
  struct Case {
    QString url, method, title;
  };
  const std::vector<Case> cases = {
      {"not a url", "GET", "Invalid URL"},
      {"ftp://a.test/f", "GET", "Invalid URL"},
      {"http://a.test/", "FETCH", "Invalid method"},
  };
  MemoryWindowHub hub;
  auto main = hub.connect(0);
  int asked = 0;
  main->setMethodHandler([&asked](const std::string&, const Json&, int, WindowBus::Reply reply) {
    ++asked;
    reply.answer(nullptr);
  });
  auto bus = hub.connect();
  QObject screen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString() + " " + c.method.toStdString());
    RequestEditorModel model(kVersion);
    model.setUrl(c.url);
    model.setMethod(c.method);
    model.lastResponse = request_test::response("text/plain", "old");
    RecordedView view;
    int engines = 0;
    model.send(
        *bus,
        [&engines]() -> EngineHandle& {
          ++engines;
          throw std::logic_error("no engine for an unsendable request");
        },
        1024, &screen, view);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.told, std::vector<std::string>{"response"});
    EXPECT_EQ(model.failureTitle, c.title);
    EXPECT_EQ(model.failureDetail, c.method == "GET" ? c.url : c.method);
    EXPECT_EQ(model.lastResponse, nullptr);
    EXPECT_EQ(model.progress, RequestEditorModel::idle);
    EXPECT_EQ(engines, 0);
  }
  EXPECT_EQ(asked, 0) << "window 0 was never asked for its proxy";
}

TEST(RequestEditorSync, TheProxyOfAnAnswer) {
  auto proxy = proxyOfAnswer(Json{{"host", "127.0.0.1"}, {"port", 9099}});
  ASSERT_TRUE(proxy);
  EXPECT_TRUE(proxy->enabled && proxy->capturePacket);
  EXPECT_EQ(proxy->port, 9099);
  EXPECT_FALSE(proxyOfAnswer(nullptr));
  EXPECT_FALSE(proxyOfAnswer(Json{{"host", "127.0.0.1"}}));
}

class RequestEditorView : public request_test::ViewTest {
 protected:
  RequestEditorView() {
    engine = std::make_unique<EngineHandle>(EngineOptions{dir / "settings", dir / "support", 1});
    engine->start();
    tools.engine = ToolEngine(engine.get());
    RequestEditorModel::setProxyInfoPatience(std::chrono::milliseconds(3000));
  }
  ~RequestEditorView() override {
    for (ModalDialog* open : ModalDialog::openOn(&window)) open->finish(std::nullopt);
    window.hide();
    ui_test::settle();
    delete editor;
    engine->stop();
  }
  RequestEditor* open(std::shared_ptr<HttpRequest> request = nullptr, bool check = false) {
    model = std::make_shared<RequestEditorModel>(tools.seams.appVersion(), std::move(request));
    editor = place(new RequestEditor(model, tools.context(), WindowController(20, &bus), check));
    return editor;
  }
  // Window 0 answers "getProxyInfo" with `answer` (a failure for a text starting with "!").
  void mainAnswers(Json answer) {
    bus.handler = [answer](int, const std::string&, Json, WindowBus::Answer done) {
      QTimer::singleShot(0, [answer, done] {
        if (answer.is_string() && answer.get<std::string>().starts_with("!")) {
          done(std::make_exception_ptr(WindowCallError(answer.get<std::string>().substr(1))), nullptr);
        } else {
          done(nullptr, answer);
        }
      });
    };
  }
  std::vector<QString> dialogsOpen() {
    std::vector<QString> titles;
    for (const Json& line : journal("dialog")) {
      if (line.value("open", false)) titles.push_back(QString::fromStdString(line.value("title", "")));
    }
    return titles;
  }
  std::unique_ptr<EngineHandle> engine;
  std::shared_ptr<RequestEditorModel> model;
  QPointer<RequestEditor> editor;
};

TEST_F(RequestEditorView, TableEditsRewriteTheUrl) {
  open();
  QTest::keyClicks(editor->urlField(), "a.test/p?x=1&y");
  ASSERT_EQ(editor->paramTable()->rowCount(), 2);
  EXPECT_EQ(editor->paramTable()->keyField(1)->toPlainText(), "y");
  editor->paramTable()->valueField(1)->setPlainText("2&3");
  EXPECT_EQ(editor->urlField()->text(), "https://a.test/p?x=1&y=2%263");
  editor->paramTable()->setEnabled(0, false);
  editor->paramTable()->setEnabled(1, false);
  EXPECT_EQ(editor->urlField()->text(), "https://a.test/p?");
  editor->paramTable()->removeRow(0);
  EXPECT_EQ(editor->paramTable()->rowCount(), 1);
}

TEST_F(RequestEditorView, SendsTheDefaultsAndShowsTheResponse) {
  ui_test::TestHttpServer origin([](const ui_test::TestRequest&) {
    ui_test::TestResponse answer;
    answer.body = R"({"ok":true})";
    answer.headers = {{"Content-Type", "application/json"}};
    return answer;
  });
  mainAnswers(nullptr);
  open();
  editor->urlField()->setText(origin.url("/hello?a=1"));
  model->setUrl(editor->urlField()->text());
  editor->sendRequest();
  EXPECT_TRUE(editor->progressShown());
  ASSERT_TRUE(ui_test::waitUntil([&] { return !journal("response").empty(); }));
  EXPECT_FALSE(editor->progressShown());
  EXPECT_EQ(editor->statusText(), "200  OK");
  ASSERT_EQ(origin.requests().size(), 1);
  EXPECT_EQ(origin.requests()[0].target, "/hello?a=1");
  EXPECT_EQ(origin.requests()[0].header("user-agent"), "Lumiqo/" + tools.seams.appVersion().version.toUtf8())
      << "sent before the Header tab was opened";
  EXPECT_EQ(origin.requests()[0].header("accept"), "*/*");
  EXPECT_EQ(journal("response")[0], (Json{{"kind", "response"}, {"status", "200  OK"}, {"body", R"({"ok":true})"}}));
  ASSERT_NE(editor->responseBody(), nullptr);
  EXPECT_EQ(editor->responseBody()->tabs().tabList().front(), "JSON Text");
  EXPECT_EQ(bus.calls, (std::vector<std::string>{"getProxyInfo"}));
  std::vector<Json> progress = journal("progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0]["on"], true);
  EXPECT_EQ(progress[1]["on"], false);
}

// Without the main window's proxy the request still goes out, directly, and the pane says so
// (it is neither captured nor rewritten), in the user's language.
TEST_F(RequestEditorView, WithoutTheProxyTheRequestGoesDirectlyAndSaysSo) {
  ui_test::TestHttpServer origin([](const ui_test::TestRequest&) { return ui_test::TestResponse{}; });
  const QString noMain =
      "The main window is not running: the request went out without the proxy, so it is not "
      "captured and no rules apply.";
  struct Case {
    Json answer;  // "silence": no answer at all
    const char* language;
    QString note;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {Json("!no handler"), "en", noMain, "noMainWindow"},
      {Json("silence"), "en", noMain, "noMainWindow"},
      {Json(), "zh", "代理未启动：请求未经代理直接发送，不会被抓包，规则也不生效。", "proxyOff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    l10n::setActiveLanguage(c.language);
    if (c.answer == "silence") {
      bus.handler = [](int, const std::string&, Json, WindowBus::Answer) {};  // never answers
      RequestEditorModel::setProxyInfoPatience(std::chrono::milliseconds(200));
    } else {
      mainAnswers(c.answer);
    }
    const std::size_t before = journal("withoutProxy").size();
    open(std::make_shared<HttpRequest>(HttpMethod::get, origin.url("/direct").toStdString()));
    QTest::mouseClick(editor->findChild<QPushButton*>("send"), Qt::LeftButton);
    ASSERT_TRUE(ui_test::waitUntil([&] { return editor->statusText() == "200  OK"; }));
    EXPECT_FALSE(editor->progressShown());
    EXPECT_EQ(editor->responseNote(), c.note);
    const std::vector<Json> said = journal("withoutProxy");
    ASSERT_EQ(said.size(), before + 1);
    EXPECT_EQ(said.back()["reason"], c.reason);
    delete editor;
  }
  EXPECT_EQ(origin.requestCount("/direct"), 3);
}

// The headers go as typed: a Connection the user chose stays, a Host given is kept and a missing
// one added; nothing else is added.
TEST_F(RequestEditorView, HeadersGoAsTyped) {
  ui_test::TestHttpServer origin([](const ui_test::TestRequest&) { return ui_test::TestResponse{}; });
  mainAnswers(nullptr);
  struct Case {
    std::vector<std::pair<QString, QString>> typed;
    std::map<QByteArray, QByteArray> arrived;  // "" for a header that must not arrive
  };
  const QByteArray host = origin.url("/").mid(7, origin.url("/").size() - 8).toUtf8();
  const std::vector<Case> cases = {
      {{{"Connection", "keep-alive"}, {"X-Trace", "a b"}},
       {{"connection", "keep-alive"}, {"x-trace", "a b"}, {"host", host}}},
      {{{"Host", "example.test"}, {"Keep-Alive", "timeout=5"}},
       {{"host", "example.test"}, {"keep-alive", "timeout=5"}}},
      {{}, {{"connection", ""}, {"host", host}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arrived.begin()->first.toStdString());
    auto request = std::make_shared<HttpRequest>(HttpMethod::get, origin.url("/typed").toStdString());
    for (const auto& [name, value] : c.typed) request->headers.add(name.toStdString(), value.toStdString());
    open(request);
    const int before = origin.requests().size();
    editor->sendRequest();
    ASSERT_TRUE(ui_test::waitUntil([&] { return editor->statusText() == "200  OK"; }));
    ASSERT_EQ(origin.requests().size(), before + 1);
    const ui_test::TestRequest& arrived = origin.requests().back();
    for (const auto& [name, value] : c.arrived) EXPECT_EQ(arrived.header(name), value) << name.toStdString();
    delete editor;
  }
}

// A response of several megabytes arrives whole; one beyond the limit shows its first part
// under a note.
TEST_F(RequestEditorView, BigResponsesArriveUpToTheLimit) {
  const QByteArray big(5 * 1024 * 1024 + 17, 'x');
  ui_test::TestHttpServer origin([&](const ui_test::TestRequest&) {
    ui_test::TestResponse answer;
    answer.body = big;
    answer.headers = {{"Content-Type", "text/plain"}};
    return answer;
  });
  mainAnswers(nullptr);
  struct Case {
    std::size_t limit;
    std::size_t arrives;
    const char* language;
    QString note;
  };
  const std::vector<Case> cases = {
      {std::size_t{64} << 20, static_cast<std::size_t>(big.size()), "en", QString()},
      {std::size_t{2} << 20, std::size_t{2} << 20, "en",
       "The response body is longer than 2 MB: only its first 2 MB were received."},
      {std::size_t{1} << 20, std::size_t{1} << 20, "zh", "响应体超过 1 MB：只接收了前 1 MB。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    l10n::setActiveLanguage(c.language);
    ToolContext context = tools.context();
    context.bodyLimit = c.limit;
    model = std::make_shared<RequestEditorModel>(
        tools.seams.appVersion(), std::make_shared<HttpRequest>(HttpMethod::get, origin.url("/big").toStdString()));
    editor = place(new RequestEditor(model, context, WindowController(20, &bus), false));
    editor->sendRequest();
    ASSERT_TRUE(ui_test::waitUntil([&] { return !editor->statusText().isEmpty(); }));
    ASSERT_NE(model->lastResponse, nullptr);
    ASSERT_TRUE(model->lastResponse->body);
    EXPECT_EQ(model->lastResponse->body->size(), c.arrives);
    EXPECT_EQ(model->bodyCut, !c.note.isEmpty());
    const QString note = editor->responseNote();
    EXPECT_TRUE(c.note.isEmpty() ? !note.contains("MB") : note.contains(c.note)) << note.toStdString();
    delete editor;
  }
}

// An HTTPS origin whose certificate nobody trusts (openssl s_server with a fresh self-signed one),
// listening on port 0.
class UntrustedTlsOrigin {
 public:
  explicit UntrustedTlsOrigin(const std::filesystem::path& dir) {
    const QString key = QString::fromStdString((dir / "tls.key").string());
    const QString cert = QString::fromStdString((dir / "tls.crt").string());
    QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days",
                                  "1", "-keyout", key, "-out", cert});
    server_.start("openssl", {"s_server", "-quiet", "-accept", "0", "-cert", cert, "-key", key, "-www"});
    server_.waitForStarted();
    ui_test::waitUntil([&] {
      port_ = static_cast<quint16>(lumiqo::test::listeningPort(server_.processId()));
      return port_ != 0 || server_.state() == QProcess::NotRunning;
    });
  }
  ~UntrustedTlsOrigin() {
    server_.kill();
    server_.waitForFinished();
  }
  QString url() const { return QStringLiteral("https://127.0.0.1:%1/").arg(port_); }

 private:
  quint16 port_ = 0;
  QProcess server_;
};

TEST_F(RequestEditorView, AFailedSendSaysWhyInTheResponsePane) {
  // Answers nothing, ever.
  ui_test::TestHttpServer silent([](const ui_test::TestRequest&) {
    ui_test::TestResponse answer;
    answer.noAnswer = true;
    return answer;
  });
  // Reads the request and hangs up.
  QTcpServer closing;
  ASSERT_TRUE(closing.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&closing, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = closing.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        socket->readAll();
        socket->disconnectFromHost();
      });
    }
  });
  UntrustedTlsOrigin tls(dir.path());
  const lumiqo::test::ClosedPort closed;
  RequestEditorModel::setSendTimeout(std::chrono::milliseconds(500));
  mainAnswers(nullptr);
  // Answers what is no HTTP.
  QTcpServer garbage;
  ASSERT_TRUE(garbage.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&garbage, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = garbage.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        socket->readAll();
        socket->write("SMTP ready\r\n\r\n");
      });
    }
  });
  struct Case {
    const char* name;
    std::string url;
    QString en, zh;
    QString toastEn, toastZh;
  };
  const std::vector<Case> cases = {
      {"a closed port", "http://127.0.0.1:" + std::to_string(closed.port()) + "/", "Connection refused", "连接被拒绝",
       "Failed: connection refused", "失败：连接被拒绝"},
      {"a silent server", silent.url("/silent").toStdString(), "Timed out", "请求超时", "Failed: timed out",
       "失败：请求超时"},
      {"an untrusted certificate", tls.url().toStdString(), "TLS handshake failed", "TLS 握手失败",
       "Failed: TLS handshake failed", "失败：TLS 握手失败"},
      {"a server that hangs up", "http://127.0.0.1:" + std::to_string(closing.serverPort()) + "/",
       "Connection closed before a response", "连接在响应到达之前关闭", "Failed: connection closed before a response",
       "失败：连接在响应到达之前关闭"},
      {"a server that speaks no HTTP", "http://127.0.0.1:" + std::to_string(garbage.serverPort()) + "/",
       "The response could not be read", "响应无法读取", "Failed: the response could not be read",
       "失败：响应无法读取"},
  };
  for (const char* language : {"en", "zh"}) {
    l10n::setActiveLanguage(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + language);
      delete editor;
      open(std::make_shared<HttpRequest>(HttpMethod::get, c.url));
      // A response from before must not stay beside the request that failed.
      model->lastResponse = request_test::response("text/plain", "old");
      editor->sendRequest();
      ASSERT_TRUE(ui_test::waitUntil([&] { return !editor->failureText().isEmpty(); }));
      EXPECT_EQ(editor->failureText(), QString(language) == "en" ? c.en : c.zh);
      EXPECT_FALSE(editor->progressShown());
      EXPECT_EQ(editor->statusText(), "");
      EXPECT_EQ(editor->responseBody(), nullptr);
      // The toast says it in words, long enough to be read; the pane's detail is the failure's
      // own short text, without the names of exception classes.
      EXPECT_EQ(toastText(), QString(language) == "en" ? c.toastEn : c.toastZh);
      auto* detail = editor->findChild<QLabel*>("failureDetail");
      ASSERT_NE(detail, nullptr);
      EXPECT_FALSE(detail->text().contains("Exception")) << detail->text().toStdString();
      EXPECT_FALSE(detail->text().isEmpty());
      ASSERT_NE(Toast::shownOn(&window), nullptr);
      EXPECT_GE(Toast::shownOn(&window)->durationMs(), 3000);
    }
  }
  RequestEditorModel::setSendTimeout(std::chrono::milliseconds(15000));
}

TEST_F(RequestEditorView, AnUnusableUrlOrMethodIsSaidAndClearsTheOldResponse) {
  mainAnswers(nullptr);
  struct Case {
    std::string url, method;
    QString en, zh;
  };
  const std::vector<Case> cases = {
      {"not a url", "GET", "Invalid URL", "无效的网址"},
      {"https://", "GET", "Invalid URL", "无效的网址"},
      {"ftp://a.test/f", "GET", "Invalid URL", "无效的网址"},
      {"http://a.test/", "FETCH", "Invalid method", "无效的请求方法"},
  };
  for (const char* language : {"en", "zh"}) {
    l10n::setActiveLanguage(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.url + " " + c.method + " " + language);
      delete editor;
      open(std::make_shared<HttpRequest>(HttpMethod::get, "http://a.test/"));
      model->lastResponse = request_test::response("text/plain", "old");
      QTest::keyClick(editor->urlField(), Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(editor->urlField(), QString::fromStdString(c.url));
      if (c.method != "GET") {
        editor->methodList()->addItem(QString::fromStdString(c.method));
        editor->methodList()->setCurrentText(QString::fromStdString(c.method));
      }
      QTest::mouseClick(editor->findChild<QPushButton*>("send"), Qt::LeftButton);
      EXPECT_EQ(editor->failureText(), QString(language) == "en" ? c.en : c.zh);
      EXPECT_EQ(model->lastResponse, nullptr);
      EXPECT_EQ(editor->statusText(), "");
      EXPECT_FALSE(editor->progressShown());
    }
  }
  EXPECT_TRUE(bus.calls.empty()) << "nothing went out";
}

TEST_F(RequestEditorView, HeldCtrlEnterSendsOnce) {
  bus.handler = [](int, const std::string&, Json, WindowBus::Answer) {};
  open(std::make_shared<HttpRequest>(HttpMethod::get, "http://127.0.0.1:9/"));
  editor->urlField()->setFocus();
  QWidget* target = editor->urlField();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
  QApplication::sendEvent(target, &press);
  for (int i = 0; i < 3; ++i) {
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier, QString(), true);
    QApplication::sendEvent(target, &repeat);
  }
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::ControlModifier);
  QApplication::sendEvent(target, &release);
  QTest::keyClick(target, Qt::Key_Enter, Qt::AltModifier);
  EXPECT_EQ(bus.calls, (std::vector<std::string>{"getProxyInfo", "getProxyInfo"}));
}

const char* kCurl =
    "curl 'https://api.example.test/v1/items?id=7' \\\n"
    "  -H 'accept: application/json' \\\n"
    "  -H 'content-type: application/json' \\\n"
    "  --data-raw '{\"n\":1}'";

TEST_F(RequestEditorView, CurlOnTheClipboardAsksOnceAndBecomesTheRequest) {
  *clipboard = kCurl;
  open();
  editor->urlField()->setFocus();
  QTest::keyClick(editor->urlField(), Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(editor->urlField(), Qt::Key_V, Qt::ControlModifier);
  ui_test::settle();
  EXPECT_EQ(dialogsOpen(), (std::vector<QString>{"Prompt"}));
  QList<ModalDialog*> open = ModalDialog::openOn(&window);
  ASSERT_EQ(open.size(), 1);
  open[0]->finish(true);
  ui_test::settle();
  EXPECT_EQ(editor->urlField()->text(), "https://api.example.test/v1/items?id=7");
  EXPECT_EQ(editor->methodList()->currentText(), "POST");
  EXPECT_EQ(model->params.rows, rows({{true, "id", "7"}}));
  EXPECT_EQ(model->headers.rows,
            rows({{true, "accept", "application/json"}, {true, "content-type", "application/json"}}));
  EXPECT_EQ(editor->bodyField()->toPlainText(), R"({"n":1})");
  // Closed, the next paste asks again; a command that does not convert keeps the request.
  *clipboard = "curl 'https://b.test/' \\\n  -X BOGUS";
  QTest::keyClick(editor->urlField(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(ModalDialog::openOn(&window).size(), 1);
  ModalDialog::openOn(&window)[0]->finish(true);
  ui_test::settle();
  EXPECT_EQ(toastText(), "Import failed: not a request method: BOGUS");
  EXPECT_EQ(editor->methodList()->currentText(), "POST");
  // Not a curl command: nothing asks.
  *clipboard = "  wget x";
  QTest::keyClick(editor->urlField(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(dialogsOpen().size(), 2u);
}

TEST_F(RequestEditorView, AStartWithoutRequestAsksAtOnce) {
  *clipboard = QString("\n  ") + kCurl;
  open(nullptr, true);
  ASSERT_TRUE(ui_test::waitUntil([&] { return !dialogsOpen().empty(); }));
  EXPECT_EQ(journal("dialog")[0].value("text", ""),
            "If the curl format is recognized, should it be converted into an HTTP request?");
}

}  // namespace

namespace {

TEST_F(RequestEditorView, OtherWindowsOpenAnEditorForACapturedRequest) {
  auto request = std::make_shared<HttpRequest>(HttpMethod::post, "https://a.test/x?y=1");
  request->body = toBytes("b");
  QWidget context;
  const double r = context.devicePixelRatioF();
  multi_window::openRequestEditorWindow(bus, request, &context);
  ASSERT_EQ(bus.started.size(), 1u);
  EXPECT_EQ(bus.started[0]["name"], "RequestEditor");
  EXPECT_EQ(bus.started[0]["request"], request->toJson());
  EXPECT_NO_THROW(multi_window::checkStartObject(bus.started[0])) << "the window can start with it";
  bus.exist();
  EXPECT_EQ(bus.controls,
            (std::vector<Json>{
                Json{{"op", "setTitle"}, {"title", "HTTP Request"}},
                Json{{"op", "setFrame"}, {"left", 100.0}, {"top", 100.0}, {"width", 1100 * r}, {"height", 750 * r}},
                Json{{"op", "center"}}, Json{{"op", "show"}}}));
}

}  // namespace
