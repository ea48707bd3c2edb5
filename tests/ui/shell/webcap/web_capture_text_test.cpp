// The web-page capture's text rules: the addresses found in a text, the typed address made
// loadable, the load errors, the keys and the track pairing, the browser's switches and the
// certificate rule.
#include <QFile>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "platform/embedded_browser.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "ui/shell/webcap/web_capture_page.h"
#include "ui/shell/webcap/web_capture_model.h"
#include "ui/ui_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
namespace fs = std::filesystem;

// ---- texts ----

TEST(WebCaptureText, AddressesFoundInText) {
  struct Case {
    const char* name;
    QString text;
    QStringList found;
  };
  const Case cases[] = {
      {"two addresses",
       "see https://a.example.com/v?id=1 and http://b.example.org/x.mp4 now",
       {"https://a.example.com/v?id=1", "http://b.example.org/x.mp4"}},
      {"capitals in the scheme", "HTTPS://Video.Example.com/Clip", {"HTTPS://Video.Example.com/Clip"}},
      {"Chinese after an address",
       QString::fromUtf8("看这个https://v.example.cn/abc123复制打开"),
       {"https://v.example.cn/abc123"}},
      {"percent escapes and punctuation",
       "https://x.example.com/a%20b(c),d!*;e",
       {"https://x.example.com/a%20b(c),d!*;e"}},
      {"none", QString::fromUtf8("没有网址 ftp://files.example.com"), {}},
      {"a scheme alone", "https:// nothing", {}},
      // A copied command: its quotes are the shell's, not part of the addresses.
      {"curl in bash",
       "curl 'https://api.example.com/v1/items?page=2' \\\n  -H 'Referer: https://app.example.com/'",
       {"https://api.example.com/v1/items?page=2", "https://app.example.com/"}},
      {"curl in cmd",
       "curl ^\"https://api.example.com/x?a=1^&b=2^\" ^\n  -H ^\"accept: */*^\"",
       {"https://api.example.com/x?a=1&b=2"}},
      {"an apostrophe in prose, read as it stands", "it's at https://a.example.com/x now", {"https://a.example.com/x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lumiqo::ui::shell::utils::getUrlfromString(c.text), c.found) << c.name;
}

TEST(WebCaptureText, TypedAddressBecomesLoadable) {
  struct Case {
    QString typed, loaded;
  };
  const Case cases[] = {
      {"  www.example.com/page  ", "https://www.example.com/page"},
      {"example.com", "https://example.com"},
      {"http://plain.example.com", "http://plain.example.com"},
      {" https://secure.example.com/x ", "https://secure.example.com/x"},
      {"httpbin.example.org", "https://httpbin.example.org"},  // a name that begins with "http"
  };
  for (const Case& c : cases) EXPECT_EQ(webcap::loadableAddress(c.typed), c.loaded) << c.typed.toStdString();
}

// As a browser takes a typed address: a scheme stays; a plain host (no dot, an IP address) is
// plain HTTP; any other name is tried with https, then with http.
TEST(WebCaptureText, TypedAddressesAreTriedAsABrowserWould) {
  struct Case {
    QString typed;
    QStringList tried;
  };
  const Case cases[] = {
      {"example.com/a?b=1", {"https://example.com/a?b=1", "http://example.com/a?b=1"}},
      {"plain.test:8080/page", {"https://plain.test:8080/page", "http://plain.test:8080/page"}},
      {"localhost:8080/x", {"http://localhost:8080/x"}},
      {"127.0.0.1:51080/video.mp4", {"http://127.0.0.1:51080/video.mp4"}},
      {"[::1]:8080/", {"http://[::1]:8080/"}},
      {"intranet", {"http://intranet"}},
      {"HTTP://Example.com", {"HTTP://Example.com"}},
      {"ftp://files.example.com", {"ftp://files.example.com"}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(webcap::addressCandidates(c.typed), c.tried) << c.typed.toStdString();
}

TEST(WebCaptureText, LoadErrorsAreSentencesInBothLanguages) {
  struct Case {
    webcap::LoadError kind;
    int code;
    const char* english;
    const char* chinese;
  } cases[] = {
      {webcap::LoadError::connection, -105, "The page's server cannot be reached: plain.test",
       "无法连接到网页的服务器：plain.test"},
      {webcap::LoadError::certificate, -202, "The page's certificate is not trusted: plain.test",
       "网页的证书不受信任：plain.test"},
      {webcap::LoadError::httpStatus, 502, "The server answered with status 502: plain.test",
       "服务器返回状态 502：plain.test"},
      {webcap::LoadError::other, -3, "The page cannot be loaded: plain.test", "无法加载网页：plain.test"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webcap::loadErrorText(c.kind, c.code, "https://plain.test:8443/page").toStdString(), c.english);
    ::lumiqo::l10n::setActiveLanguage("zh");
    EXPECT_EQ(webcap::loadErrorText(c.kind, c.code, "https://plain.test:8443/page").toStdString(), c.chinese);
    ::lumiqo::l10n::setActiveLanguage("en");
  }
}

TEST(WebCaptureText, KeysAndPairing) {
  const QString plain = "https://cdn.example.com/v.mp4?a=1&b=2";
  EXPECT_EQ(webcap::urlKey(plain), webcap::urlKey("https://cdn.example.com/v.mp4?a=1&_session_id=77&b=2&testst=9"));
  EXPECT_NE(webcap::urlKey(plain), webcap::urlKey("https://cdn.example.com/v.mp4?a=1&b=3"));
  EXPECT_EQ(webcap::urlMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(webcap::requestUrlExceptQuery("https://h.example/p?_session_id=1"), "https://h.example/p");
  // "rc" holds Base64 of a text with the pairing key between two at-signs.
  const QByteArray rc = QByteArray("x@pair42@y").toBase64();
  EXPECT_EQ(webcap::trackPairKey("https://h.example/media-video-hvc1/v?rc=" + QString::fromLatin1(rc)), "pair42");
  EXPECT_EQ(webcap::trackPairKey("https://h.example/v"), "");
  EXPECT_EQ(webcap::cellIcon("https://h.example/media-audio-und-mp4a/a"), webcap::CellIcon::audio);
  EXPECT_EQ(webcap::cellIcon("https://pull-flv-l1.example.com/stage/stream-1.flv"), webcap::CellIcon::live);
  EXPECT_EQ(webcap::cellIcon("https://h.example/v.mp4"), webcap::CellIcon::video);
}

TEST(WebCaptureText, BrowserSwitchesAndCertificateRule) {
  EXPECT_EQ(embeddedBrowserSwitches("", 9099), "--proxy-server=http://127.0.0.1:9099 --proxy-bypass-list=<-loopback>");
  EXPECT_EQ(embeddedBrowserSwitches(" --no-sandbox ", 8080),
            "--no-sandbox --proxy-server=http://127.0.0.1:8080 --proxy-bypass-list=<-loopback>");
  const QByteArray root("root-der"), other("other-der"), leaf("leaf-der");
  EXPECT_TRUE(chainEndsInRoot({leaf, root}, root));
  EXPECT_FALSE(chainEndsInRoot({leaf, other}, root));
  EXPECT_FALSE(chainEndsInRoot({root, leaf}, root));  // our root inside the chain is not its root
  EXPECT_FALSE(chainEndsInRoot({}, root));
  EXPECT_FALSE(chainEndsInRoot({leaf}, QByteArray()));  // before our root is known: refused
  // On Linux the browser engine's traffic comes from this very program.
  EXPECT_EQ(platform::embeddedBrowserProcessName(),
            QCoreApplication::applicationFilePath().section('/', -1).section('.', 0, 0).toStdString());
}

// ---- the page's model ----

namespace {
// A self-signed authority and a leaf it signs, as DER; every authority made here has the same name.
struct Authority {
  QByteArray root, leaf;
};
Authority makeAuthority(const fs::path& folder, const std::string& tag) {
  const std::string base = (folder / tag).string();
  auto ok = [](const std::vector<std::string>& args) { return runProcess(args).exitCode == 0; };
  Authority out;
  if (!ok({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".ca.key", "-out",
           base + ".ca.crt", "-subj", "/CN=Same Name Authority", "-days", "2", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}) ||
      !ok({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out", base + ".csr", "-subj",
           "/CN=leaf.example.com"}) ||
      !ok({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", base + ".ca.crt", "-CAkey", base + ".ca.key",
           "-set_serial", "7", "-out", base + ".crt", "-days", "2"}))
    return out;
  auto der = [](const std::string& pem) {
    QFile file(QString::fromStdString(pem));
    file.open(QIODevice::ReadOnly);
    return QSslCertificate(file.readAll(), QSsl::Pem).toDer();
  };
  out.root = der(base + ".ca.crt");
  out.leaf = der(base + ".crt");
  return out;
}
}  // namespace

TEST(WebCaptureText, AChainWithoutItsRootIsOursOnlyWhenOurRootSignedIt) {
  TempDir dir;
  const Authority ours = makeAuthority(dir.path(), "ours");
  const Authority theirs = makeAuthority(dir.path(), "theirs");  // the same name, another key
  ASSERT_FALSE(ours.leaf.isEmpty());
  ASSERT_FALSE(theirs.leaf.isEmpty());
  EXPECT_TRUE(chainEndsInRoot({ours.leaf}, ours.root));
  EXPECT_TRUE(chainEndsInRoot({ours.leaf, ours.root}, ours.root));
  EXPECT_FALSE(chainEndsInRoot({theirs.leaf}, ours.root));
  EXPECT_FALSE(chainEndsInRoot({theirs.leaf, theirs.root}, ours.root));
}
