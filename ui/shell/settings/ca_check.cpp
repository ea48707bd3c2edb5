#include "ui/shell/settings/ca_check.h"

#include <filesystem>

#include <openssl/objects.h>

#include "base/logger.h"
#include "network/engine.h"
#include "network/services/certificate_manager.h"
#include "network/util/cert/x509_utils.h"
#include "network/util/file_util.h"
#include "network/util/regexp.h"
#include "platform/os.h"
#include "ui/engine/engine_handle.h"

namespace lumiqo::ui::shell {

namespace fs = std::filesystem;

namespace {

// "CN=Lumiqo, OU=…" with the short attribute names, in certificate order.
std::string nameText(const TextMap& name) {
  std::string out;
  for (const auto& [oid, value] : name) {
    int nid = OBJ_txt2nid(oid.c_str());
    const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    if (!out.empty()) out += ", ";
    out += (shortName ? std::string(shortName) : oid) + "=" + value;
  }
  return out;
}

std::string hexOf(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The first line of `text` that a labelled expression matches: its captured rest, trimmed.
QString labelled(std::string_view text, const char* pattern) {
  try {
    auto match = RegExp::compile(pattern).exec(text);
    if (match && match->groups.size() > 1 && match->groups[1]) {
      return QString::fromStdString(*match->groups[1]).trimmed();
    }
  } catch (const std::exception& e) {
    logError("the certificate check could not read its output: {}", e.what());
  }
  return QString();
}

QDateTime toLocal(std::chrono::system_clock::time_point when) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

QDateTime wholeMinute(const QDateTime& t) {
  QDateTime local = t.toLocalTime();
  return QDateTime(local.date(), QTime(local.time().hour(), local.time().minute()));
}

platform::RootCertificate rootOf(const fs::path& file, std::string_view pem) {
  platform::RootCertificate root;
  root.file = file;
  root.der = CryptoUtils::getBytesFromPEMString(pem);
  root.serialHex = hexOf(X509Utils::x509CertificateFromPem(pem).serialNumber.toSignedBytes());
  return root;
}

}  // namespace

bool CACheck::isChinese(std::string_view localeName) { return localeName.starts_with("zh"); }
bool CACheck::isChinese() { return isChinese(platform::systemLocale()); }

CertificateFacts CACheck::factsOf(std::string_view pem) {
  X509CertificateData data = X509Utils::x509CertificateFromPem(pem);
  CertificateFacts facts;
  facts.serialHex = hexOf(data.serialNumber.toSignedBytes());
  facts.issuer = nameText(data.issuer);
  facts.subject = nameText(data.subject);
  facts.notBefore = data.notBefore;
  facts.notAfter = data.notAfter;
  return facts;
}

asio::awaitable<CertificateLookup> CACheck::lookUp(CertificateManager& certificates) {
  CertificateLookup out;
  // A batch file left by an install of older versions goes; a failure to delete it is ignored.
  std::error_code ec;
  fs::remove(certificates.folder() / kBatchFileName, ec);
  try {
    fs::path file = co_await certificates.certificateFile();
    auto pem = files::readText(file);
    if (!pem) throw std::runtime_error("the root certificate file cannot be read: " + file.string());
    out.facts = factsOf(*pem);
    platform::RootCertificate root = rootOf(file, *pem);
    auto trust = platform::rootTrust();
    out.lookup = co_await trust->check(std::move(root));
  } catch (const std::exception& e) {
    logError("the root certificate check failed: {}", e.what());
  }
  co_return out;
}

asio::awaitable<Message> CACheck::install(CertificateManager& certificates) {
  Message message;
  fs::path file = co_await certificates.certificateFile();
  std::error_code ec;
  auto pem = fs::exists(file, ec) ? files::readText(file) : std::nullopt;
  if (!pem) {
    message.text = QString::fromLatin1(kFileNotFound);
    co_return message;
  }
  platform::RootCertificate root = rootOf(file, *pem);
  auto trust = platform::rootTrust();
  platform::TrustInstall done = co_await trust->install(std::move(root));
  message.code = done.code;
  message.text = QString::fromStdString(done.text);
  co_return message;
}

QString CACheck::formatDate(std::chrono::system_clock::time_point when) {
  return toLocal(when).toString(QString::fromLatin1(kDatePattern));
}

QDateTime CACheck::readDate(const QString& text, const QLocale& locale) {
  QDateTime read = QDateTime::fromString(text, QString::fromLatin1(kDatePattern));
  if (read.isValid()) return read;
  read = QDateTime::fromString(text, QStringLiteral("yyyy/M/d h:mm"));
  if (read.isValid()) return read;
  // certutil writes the dates in the short forms of the user's locale.
  QStringList forms;
  for (const QString& date : {locale.dateFormat(QLocale::ShortFormat)}) {
    QString fourDigits = date;
    if (!fourDigits.contains(QLatin1String("yyyy"))) fourDigits.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    for (const QString& time : {locale.timeFormat(QLocale::ShortFormat), locale.timeFormat(QLocale::LongFormat)}) {
      forms << fourDigits + QLatin1Char(' ') + time << date + QLatin1Char(' ') + time;
    }
  }
  forms << locale.dateTimeFormat(QLocale::ShortFormat);
  for (const QString& form : forms) {
    read = locale.toDateTime(text, form);
    if (read.isValid()) return read;
  }
  return QDateTime();
}

CAInfo CACheck::fromLookup(const CertificateLookup& lookup, bool chinese, const QDateTime& now, const QLocale& locale) {
  CAInfo info;
  if (lookup.lookup) info.places = lookup.lookup->places;
  if (!lookup.lookup || !lookup.lookup->installed) return info;
  info.installed = true;
  const std::string& printout = lookup.lookup->printout;
  if (printout.empty()) {
    // The store tells only whether it trusts the root: the texts are the certificate's own.
    if (!lookup.facts) return info;
    const CertificateFacts& f = *lookup.facts;
    if (f.notBefore) info.notBefore = formatDate(*f.notBefore);
    if (f.notAfter) info.notAfter = formatDate(*f.notAfter);
    info.issuer = QString::fromStdString(f.issuer);
    info.serialNumber = QString::fromStdString(f.serialHex);
    info.subject = QString::fromStdString(f.subject);
    if (f.notAfter) info.valid = now < toLocal(*f.notAfter);
    return info;
  }
  // certutil's labels: the dates keep their English labels in every language.
  info.notAfter = labelled(printout, "NotAfter:=?(.*)");
  info.notBefore = labelled(printout, "NotBefore:=?(.*)");
  info.issuer = labelled(printout, chinese ? "颁发者:=?(.*)" : "Issuer:=?(.*)");
  info.serialNumber = labelled(printout, chinese ? "序列号:=?(.*)" : "Serial Number:=?(.*)");
  info.subject = labelled(printout, chinese ? "使用者:=?(.*)" : "Subject:=?(.*)");
  if (!info.notAfter.isEmpty()) {
    QDateTime notAfter = readDate(info.notAfter, locale);
    if (notAfter.isValid()) {
      // Compared as certutil shows time: to the minute.
      info.valid = wholeMinute(now) < notAfter;
    } else if (lookup.facts && lookup.facts->notAfter) {
      // A date in a form not read here: the certificate file's own end decides.
      logError("the certificate's NotAfter \"{}\" is not a date read here", info.notAfter.toStdString());
      info.valid = now < toLocal(*lookup.facts->notAfter);
    } else {
      logError("the certificate's NotAfter \"{}\" is not a date read here", info.notAfter.toStdString());
    }
  }
  return info;
}

void CACheck::check(EngineHandle& engine, QObject* context, std::function<void(const CAInfo&)> done) {
  Engine* core = &engine.engine();
  engine.post(
      context, [core]() -> asio::awaitable<CertificateLookup> { co_return co_await lookUp(core->certificates()); },
      [done = std::move(done)](EngineOutcome<CertificateLookup> outcome) {
        if (!outcome.ok()) logEngineFailure("the root certificate check failed", outcome.failure);
        CAInfo info = fromLookup(outcome.value, isChinese(), QDateTime::currentDateTime());
        if (done) done(info);
      });
}

void CACheck::installedCA(EngineHandle& engine, QObject* context, std::function<void(const Message&)> done) {
  Engine* core = &engine.engine();
  engine.post(
      context, [core]() -> asio::awaitable<Message> { co_return co_await install(core->certificates()); },
      [done = std::move(done)](EngineOutcome<Message> outcome) {
        Message message = outcome.value;
        if (!outcome.ok()) {
          message.code = 1;
          message.text = QString::fromStdString(outcome.errorText());
        }
        if (done) done(message);
      });
}

}  // namespace lumiqo::ui::shell
