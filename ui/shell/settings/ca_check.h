// The root-certificate check and install: whether the installation's root certificate is trusted
// by the user's trust store (platform::RootTrust), and adding it there.
//
// A check runs on the engine's loop (the authority's files are the engine's; the trust store's
// tool is awaited there), and its outcome is read into a CAInfo on the UI thread. On Windows the
// texts are what certutil printed, read by the labels of the operating system's language; on
// Linux they come from the certificate itself. A check never fails: a failure is logged and the
// CAInfo as filled so far is given.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>

#include <asio/awaitable.hpp>

#include "platform/root_trust.h"
#include "ui/shell/capture/records.h"

namespace lumiqo {
class CertificateManager;
}

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

// The outcome of an install.
struct Message {
  int code = 1;
  QString text;
};

// What the certificate file itself says, for the texts on Linux and the expiry fallback.
struct CertificateFacts {
  std::string serialHex;
  std::string issuer;  // "CN=…, OU=…" in certificate order
  std::string subject;
  std::optional<std::chrono::system_clock::time_point> notBefore;
  std::optional<std::chrono::system_clock::time_point> notAfter;
};

// The raw outcome of one check, taken on the engine's loop.
struct CertificateLookup {
  std::optional<CertificateFacts> facts;        // nothing when the certificate could not be read
  std::optional<platform::TrustLookup> lookup;  // nothing when the store could not be asked
};

class CACheck {
 public:
  static constexpr const char* kBatchFileName = "lumiqoTmp.bat";
  static constexpr const char* kFileNotFound = "Lumiqo.crt File Not Found!";
  // The pattern of certutil's dates (a local time).
  static constexpr const char* kDatePattern = "yyyy/MM/dd h:mm";

  // The operating system's locale names Chinese (its name begins with "zh").
  static bool isChinese();
  static bool isChinese(std::string_view localeName);

  // Checks and gives the CAInfo on the UI thread (nothing when `context` is gone by then).
  static void check(EngineHandle& engine, QObject* context, std::function<void(const CAInfo&)> done);
  // Adds the root to the trust store; `done` gets the tool's code and text, or code 1 with
  // kFileNotFound when there is no certificate file, or code 1 and the reason of a failure.
  static void installedCA(EngineHandle& engine, QObject* context, std::function<void(const Message&)> done);

  // ---- the parts, for tests ----
  // On the loop: deletes a leftover batch file, reads the root (creating the authority when it is
  // missing) and asks the trust store.
  static asio::awaitable<CertificateLookup> lookUp(CertificateManager& certificates);
  static asio::awaitable<Message> install(CertificateManager& certificates);
  static CertificateFacts factsOf(std::string_view pem);
  // The CAInfo of a lookup, `now` and the locale standing for the clock and the system's locale.
  static CAInfo fromLookup(const CertificateLookup& lookup, bool chinese, const QDateTime& now,
                           const QLocale& locale = QLocale::system());
  // A date as certutil prints it ("yyyy/MM/dd h:mm", else the locale's short forms); invalid
  // when it reads as none of them.
  static QDateTime readDate(const QString& text, const QLocale& locale);
  static QString formatDate(std::chrono::system_clock::time_point when);
};

}  // namespace lumiqo::ui::shell
