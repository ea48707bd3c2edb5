#include "ui/shell/webcap/web_capture_browser.h"

#include <memory>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QApplication>
#include <QDir>
#include <QNetworkProxyFactory>
#include <QWebEngineProfile>

#include "ui/shell/webcap/web_capture_page.h"

namespace lumiqo::ui::shell {

QString embeddedBrowserSwitches(const QString& existing, int port) {
  QString flags = existing.trimmed();
  if (!flags.isEmpty()) flags += QLatin1Char(' ');
  flags += QStringLiteral("--proxy-server=http://127.0.0.1:%1 --proxy-bypass-list=<-loopback>").arg(port);
  return flags;
}

int prepareEmbeddedBrowser(int port) {
  static int named = 0;
  if (named != 0) return named;
  named = port;
  const QString existing = QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", embeddedBrowserSwitches(existing, port).toLocal8Bit());
  // Under the system configuration the browser engine honours the switches above; the app's own
  // HTTP clients set no proxy each, so they are never captured as page traffic.
  QNetworkProxyFactory::setUseSystemConfiguration(true);
  return named;
}

namespace {
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
std::unique_ptr<X509, X509Free> readDer(const QByteArray& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
  return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, der.size()));
}
}  // namespace

bool chainEndsInRoot(const QList<QByteArray>& chainDer, const QByteArray& rootDer) {
  if (chainDer.isEmpty() || rootDer.isEmpty()) return false;
  if (chainDer.last() == rootDer) return true;
  // A server that sends its chain without the root: its top certificate must be issued and
  // signed by our root.
  auto top = readDer(chainDer.last());
  auto root = readDer(rootDer);
  if (!top || !root) return false;
  if (X509_check_issued(root.get(), top.get()) != X509_V_OK) return false;
  EVP_PKEY* key = X509_get0_pubkey(root.get());
  return key && X509_verify(top.get(), key) == 1;
}

QList<QPointer<WebCapturePage>>& openViews() {
  static QList<QPointer<WebCapturePage>> views;
  views.removeAll(nullptr);
  return views;
}

QWebEngineProfile* browserProfile(const QString& dataFolder) {
  static QPointer<QWebEngineProfile> profile;
  if (profile) return profile;
  profile = new QWebEngineProfile(QStringLiteral("Lumiqo"), qApp);
  // The browser engine wants its pages and then its profile gone before the application ends.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, profile, [] {
    for (const QPointer<WebCapturePage>& view : openViews()) {
      if (view) view->releaseBrowser();
    }
    delete profile.data();
  });
  const QString base = QDir::cleanPath(dataFolder + QStringLiteral("/webview"));
  QDir().mkpath(base);
  profile->setPersistentStoragePath(base + QStringLiteral("/storage"));
  profile->setCachePath(base + QStringLiteral("/cache"));
  return profile;
}

}  // namespace lumiqo::ui::shell
