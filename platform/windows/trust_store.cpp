#include "platform/trust_store.h"

#include <windows.h>
#include <wincrypt.h>

namespace lumiqo::platform {

std::vector<Bytes> systemRootCertificates() {
  std::vector<Bytes> out;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return out;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (cert->dwCertEncodingType & X509_ASN_ENCODING) {
      out.emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    }
  }
  CertCloseStore(store, 0);
  return out;
}

}  // namespace lumiqo::platform
