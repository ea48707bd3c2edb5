// The HTTP/2 frame reader over a byte stream: the frames read do not depend on how the stream
// arrived, writing them again gives back the bytes they were read from, and a SETTINGS payload
// either fails with a ParseException or gives entries that keep the settings in range.
#include <sstream>

#include "base/errors.h"
#include "fuzz/fuzz_util.h"
#include "network/http/h2/frame.h"

namespace {

using namespace lumiqo;

// Reads frames as the codec does: a frame is taken once its payload is all there.
std::string record(ByteView stream, const std::vector<std::size_t>& cuts, Bytes& rewritten) {
  std::ostringstream os;
  ByteBuf buffer;
  std::vector<std::size_t> points = cuts;
  points.push_back(stream.size());
  std::size_t from = 0;
  bool prefaceChecked = false;
  for (std::size_t to : points) {
    buffer.add(stream.subspan(from, to - from));
    from = to;
    if (!prefaceChecked) {
      const PrefaceState state = checkConnectionPreface(buffer);
      if (state == PrefaceState::incomplete) continue;
      prefaceChecked = true;
      if (state == PrefaceState::present) {
        ByteView preface = buffer.readBytes(kConnectionPrefaceSize);
        rewritten.insert(rewritten.end(), preface.begin(), preface.end());
        os << "preface\n";
      }
    }
    while (true) {
      const std::size_t start = buffer.readerIndex();
      std::optional<FrameHeader> header = readFrameHeader(buffer);
      if (!header) break;
      std::optional<ByteView> payload = readFramePayload(buffer, header->length);
      if (!payload) {
        buffer.setReaderIndex(start);
        break;
      }
      fuzz::require(payload->size() == header->length, "a payload of another length", header->length, payload->size());
      writeFrame(rewritten, header->type, header->flags, header->streamIdentifier, *payload);
      os << Frame{*header}.toJson().dump() << " " << frameTypeToString(header->type) << " " << header->streamId() << " "
         << toString(*payload) << "\n";
      if (header->type == FrameType::settings) {
        try {
          StreamSetting setting;
          std::vector<SettingEntry> entries = SettingHandler::readSettingsFrame(*header, *payload);
          fuzz::require(entries.size() == (header->hasFlag(FrameFlag::ack) ? 0 : header->length / 6),
                        "SETTINGS entries do not match the length", header->length, entries.size());
          const std::int64_t change = SettingHandler::apply(setting, entries);
          fuzz::require(setting.initialWindowSize <= 0x7fffffffu, "an initial window beyond 2^31-1", "",
                        setting.initialWindowSize);
          fuzz::require(setting.maxFrameSize >= 16384 && setting.maxFrameSize <= 0xffffff,
                        "a maximum frame size out of range", "", setting.maxFrameSize);
          fuzz::require(change == static_cast<std::int64_t>(setting.initialWindowSize) - 65535,
                        "a window change that does not add up", setting.initialWindowSize, change);
          os << "settings " << entries.size() << "\n";
        } catch (const ParseException& e) {
          os << "settings error " << e.what() << "\n";
        }
      }
    }
    buffer.clearRead();
  }
  os << "left " << buffer.readableBytes();
  return os.str();
}

}  // namespace

// Input: two seed bytes for the chunks, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t seed = data[0] | (std::uint32_t{data[1]} << 8);
  ByteView stream(data + 2, size - 2);
  Bytes rewritten;
  const std::string expected = record(stream, {}, rewritten);
  const std::size_t consumed = rewritten.size();
  fuzz::require(consumed <= stream.size() && Bytes(stream.begin(), stream.begin() + consumed) == rewritten,
                "frames written again differ from the bytes read", toString(stream), toString(rewritten));
  Bytes rewrittenSplit;
  const std::string got = record(stream, fuzz::randomCuts(seed, stream.size()), rewrittenSplit);
  fuzz::require(got == expected, "a chunked stream read differently", expected, got);
  return 0;
}
