// Feeds arbitrary bytes to the DER, PEM, key and certificate readers. Only the documented
// failure types may come out; anything else (or a crash) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "network/util/cert/der.h"
#include "network/util/cert/x509_utils.h"
#include "network/util/cert/crypto_utils.h"
#include "base/strings.h"
#include "base/compress.h"

using namespace lumiqo;

namespace {

template <typename F>
void expectOnlyDocumentedFailures(F&& f) {
  try {
    f();
  } catch (const der::DerException&) {
  } catch (const std::invalid_argument&) {
  } catch (const FormatException&) {
  } catch (const compress::CompressError&) {
  } catch (const CryptoException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView bytes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  expectOnlyDocumentedFailures([&] {
    der::Object o = der::decodeFirst(bytes);
    Bytes encoded = o.encode();
    // What we write reads back to the same object.
    if (der::decodeFirst(encoded).encode() != encoded) std::abort();
  });
  expectOnlyDocumentedFailures([&] { X509Utils::x509CertificateFromDer(bytes); });
  expectOnlyDocumentedFailures([&] { CryptoUtils::rsaPrivateKeyFromDERBytes(bytes); });
  expectOnlyDocumentedFailures([&] { CryptoUtils::getBytesFromPEMString(text); });
  expectOnlyDocumentedFailures([&] { X509Utils::x509CertificateFromPem(text); });
  return 0;
}
