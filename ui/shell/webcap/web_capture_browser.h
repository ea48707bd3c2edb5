// The embedded browser's process-wide setup: its proxy switches (set once, before the first web
// view), its one named profile with storage and cache in the data folder, the pages on screen
// (let go before the application ends) and the rule for a certificate error.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

class QWebEngineProfile;

namespace lumiqo::ui::shell {

class WebCapturePage;

// The Chromium switches of the embedded browser, set in QTWEBENGINE_CHROMIUM_FLAGS before the
// first web view: the proxy at 127.0.0.1:`port` with loopback not bypassed. Only the first call
// sets them; every call returns the port they name.
int prepareEmbeddedBrowser(int port);
// The switches text for `port` (added to what the environment already holds).
QString embeddedBrowserSwitches(const QString& existing, int port);

// Whether the certificate chain's root is our root: its last certificate is our root (DER
// compared), or is issued and signed by it (a chain sent without its root).
bool chainEndsInRoot(const QList<QByteArray>& chainDer, const QByteArray& rootDer);

// The browser's one named profile, its storage and cache under `dataFolder` (made at the first
// call; later calls give the same profile).
QWebEngineProfile* browserProfile(const QString& dataFolder);
// The pages on screen, so that the browser can be let go before the application ends.
QList<QPointer<WebCapturePage>>& openViews();

}  // namespace lumiqo::ui::shell
