#include "ui/toolbox/cert_hash_model.h"

#include <exception>

#include "network/util/cert/x509_utils.h"

namespace lumiqo::ui::toolbox {

namespace cert_hash {

std::optional<QString> tryDerFormat(ByteView bytes) {
  if (bytes.size() < 4 || (bytes[0] != 0x30 && bytes[0] != 0xA0)) return std::nullopt;
  try {
    return QString::fromStdString(X509Utils::crlDerToPem(bytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

QString fileText(ByteView bytes) {
  if (auto pem = tryDerFormat(bytes)) return *pem;
  return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::optional<QString> getSubjectName(const QString& input) {
  try {
    X509CertificateData certificate = X509Utils::x509CertificateFromPem(input.toStdString());
    return QString::fromStdString(X509Utils::subjectHashOfDer(certificate.subjectDer)) + QStringLiteral(".0");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace cert_hash

CertHashModel::Outcome CertHashModel::getSubjectName() {
  if (input.isEmpty()) return Outcome::nothing;
  auto name = cert_hash::getSubjectName(input);
  if (!name) return Outcome::failed;
  output = *name;
  return Outcome::named;
}

CertHashModel::Outcome CertHashModel::takeFile(ByteView bytes) {
  input = cert_hash::fileText(bytes);
  return getSubjectName();
}

}  // namespace lumiqo::ui::toolbox
