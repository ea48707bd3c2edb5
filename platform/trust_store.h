// The system's trusted root certificates, for verifying real servers.
#pragma once

#include <vector>

#include "base/bytes.h"

namespace lumiqo::platform {

// DER certificates to trust beside OpenSSL's default locations. On Linux the system bundle is
// what OpenSSL already reads (SSL_CERT_FILE / SSL_CERT_DIR replace it), so this is empty; on
// Windows it is the current user's and the machine's ROOT store.
std::vector<Bytes> systemRootCertificates();

}  // namespace lumiqo::platform
