// The HPACK decoder over a run of header blocks that share one dynamic table: it fails only with
// a ParseException, its table never outgrows its size, and every block it decodes is a field list
// that the encoder writes and a fresh decoder reads back unchanged.
#include <sstream>

#include "base/errors.h"
#include "fuzz/fuzz_util.h"
#include "network/http/h2/hpack.h"

namespace {

std::string describe(const std::vector<lumiqo::Header>& fields) {
  std::ostringstream os;
  for (const auto& f : fields) os << f.name.size() << ":" << f.name << "=" << f.value.size() << ":" << f.value << "\n";
  return os.str();
}

}  // namespace

// Input: two bytes of the table size limit the decoding side advertised, then the blocks, each
// a length byte and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumiqo;
  if (size < 2) return 0;
  const std::uint32_t limit = data[0] | (std::uint32_t{data[1]} << 8);
  ByteView rest(data + 2, size - 2);

  HPACKDecoder decoder(limit);
  while (!rest.empty()) {
    const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
    ByteView block = rest.subspan(1, length);
    rest = rest.subspan(1 + length);
    std::vector<Header> fields;
    try {
      fields = decoder.decode(block);
    } catch (const ParseException&) {
      break;  // the connection ends with a COMPRESSION_ERROR
    }
    const IndexTable& table = decoder.table();
    fuzz::require(table.size() <= table.maxSize(), "the dynamic table outgrew its size", table.maxSize(), table.size());
    fuzz::require(table.maxSize() <= std::max<std::size_t>(limit, 4096), "a table size beyond the limit", limit,
                  table.maxSize());

    for (const auto& f : fields) {
      for (char c : f.name) fuzz::require(c < 'A' || c > 'Z', "a field name with upper case", "", f.name);
    }
    Bytes written = HPACKEncoder().encode(fields);
    std::vector<Header> back;
    try {
      back = HPACKDecoder().decode(written);
    } catch (const ParseException& e) {
      fuzz::require(false, "an encoded block does not decode", describe(fields), e.what());
    }
    fuzz::require(back == fields, "fields changed in the round trip", describe(fields), describe(back));
  }
  return 0;
}
