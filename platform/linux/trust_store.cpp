#include "platform/trust_store.h"

namespace lumiqo::platform {

std::vector<Bytes> systemRootCertificates() { return {}; }

}  // namespace lumiqo::platform
