// The ClientHello answers never read past the input and never change their mind as more bytes
// arrive: a definite answer for a prefix is the answer for the whole input.
#include "fuzz/fuzz_util.h"
#include "network/util/tls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumiqo;
  ByteView bytes(data, size);
  TLS::Domain full = TLS::getDomain(bytes);
  TlsAnswer hello = TLS::isTLSClientHello(bytes);
  fuzz::require(full.answer != TlsAnswer::yes || hello == TlsAnswer::yes, "a name without a ClientHello", "", "");
  fuzz::require((full.answer == TlsAnswer::yes) == full.name.has_value(), "name and answer disagree", "", "");
  if (size == 0) return 0;
  std::size_t cut = (std::size_t{data[0]} * 7919u) % size;
  TLS::Domain part = TLS::getDomain(bytes.first(cut));
  if (part.answer != TlsAnswer::needMore) {
    fuzz::require(part.answer == full.answer && part.name == full.name, "prefix answered differently",
                  full.name.value_or("-"), part.name.value_or("-"));
  }
  TlsAnswer partHello = TLS::isTLSClientHello(bytes.first(cut));
  if (partHello != TlsAnswer::needMore) fuzz::require(partHello == hello, "prefix hello differs", "", "");
  return 0;
}
