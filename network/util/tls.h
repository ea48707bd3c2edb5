// Recognition of a TLS ClientHello at the start of a connection and the server name it asks for.
//
// Both answers are three-valued so that a caller can collect a ClientHello that arrives over
// several reads: `needMore` means the bytes so far are the start of a ClientHello that is not
// complete yet.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace lumiqo {

enum class TlsAnswer { no, yes, needMore };

struct TLS {
  // The first record is a TLS handshake record holding a ClientHello: byte 0 is 22, the record
  // version is 3.0 to 3.3, the handshake type is 1 and the client version is 3.0 to 3.3. The
  // test needs 43 bytes; fewer bytes that agree with it so far answer needMore.
  static TlsAnswer isTLSClientHello(ByteView bytes);

  struct Domain {
    TlsAnswer answer = TlsAnswer::no;
    std::optional<std::string> name;  // present when answer is yes
  };
  // The host name of the ClientHello's first server-name entry (one character per byte). The
  // ClientHello may span several handshake records. no: not a ClientHello, malformed, or without
  // a host name as first server-name entry; needMore: the ClientHello is not complete yet.
  static Domain getDomain(ByteView bytes);

  // The application protocols (ALPN) the ClientHello offers, in its order; empty when it offers
  // none or is not complete.
  static std::vector<std::string> getApplicationProtocols(ByteView bytes);
};

}  // namespace lumiqo
