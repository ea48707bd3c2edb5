// The certificate name page's rules: the file name under which an Android device keeps a
// certificate in its system store, the subject hash of the certificate's own subject Name in
// eight lower-case hexadecimal digits followed by ".0".
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "base/bytes.h"

namespace lumiqo::ui::toolbox {

namespace cert_hash {

// A file larger than this is not read into the page.
inline constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

// The PEM text of a DER structure (at least 4 bytes, the first 0x30 or 0xA0), else nothing.
std::optional<QString> tryDerFormat(ByteView bytes);
// What a chosen file puts into the input: its PEM text, or its bytes as characters (one per byte).
QString fileText(ByteView bytes);
// The name of the one PEM certificate in `input` ("xxxxxxxx.0"); nothing when it is not one.
std::optional<QString> getSubjectName(const QString& input);

}  // namespace cert_hash

class CertHashModel {
 public:
  enum class Outcome { nothing, named, failed };
  // Run: an empty input does nothing; a failure leaves the output as it was.
  Outcome getSubjectName();
  // File: the input gets the file's text, then Run.
  Outcome takeFile(ByteView bytes);
  // Clear: the input only.
  void clear() { input.clear(); }

  QString input;
  QString output;
};

}  // namespace lumiqo::ui::toolbox
