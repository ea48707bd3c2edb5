#include "pe_reader.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "runner/glue.h"

namespace lumiqo::runner::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::uint16_t u16(const Bytes& b, std::size_t at) {
  if (at + 2 > b.size()) fail("read past the end");
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(const Bytes& b, std::size_t at) {
  if (at + 4 > b.size()) fail("read past the end");
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::string utf16At(const Bytes& b, std::size_t at, std::size_t units) {
  std::u16string text;
  for (std::size_t i = 0; i < units; ++i) text.push_back(static_cast<char16_t>(u16(b, at + 2 * i)));
  return WideToUtf8(text);
}

struct Section {
  std::uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

class Image {
 public:
  Image(Bytes bytes, std::vector<Section> sections) : bytes_(std::move(bytes)), sections_(std::move(sections)) {}

  std::size_t offsetOf(std::uint32_t rva) const {
    for (const Section& s : sections_) {
      std::uint32_t span = std::max(s.virtualSize, s.rawSize);
      if (rva >= s.virtualAddress && rva < s.virtualAddress + span) {
        std::size_t offset = s.rawOffset + (rva - s.virtualAddress);
        if (offset >= bytes_.size()) fail("an address outside the file");
        return offset;
      }
    }
    fail("an address in no section");
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::vector<Section> sections_;
};

std::string cString(const Bytes& b, std::size_t at) {
  std::string out;
  while (at < b.size() && b[at] != 0) out.push_back(static_cast<char>(b[at++]));
  if (at >= b.size()) fail("an unterminated name");
  return out;
}

void readExports(const Image& image, std::uint32_t rva, std::vector<std::string>& out) {
  const Bytes& b = image.bytes();
  std::size_t dir = image.offsetOf(rva);
  std::uint32_t names = u32(b, dir + 24);
  std::size_t nameTable = image.offsetOf(u32(b, dir + 32));
  for (std::uint32_t i = 0; i < names; ++i) out.push_back(cString(b, image.offsetOf(u32(b, nameTable + 4 * i))));
}

// The resource tree: type, then name, then language, then the data.
void readResources(const Image& image, std::uint32_t rva, std::vector<PeResource>& out) {
  const Bytes& b = image.bytes();
  const std::size_t root = image.offsetOf(rva);
  auto entries = [&](std::size_t dir, auto&& each) {
    std::size_t count = static_cast<std::size_t>(u16(b, dir + 12)) + u16(b, dir + 14);
    if (count > 4096) fail("too many resource entries");
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t entry = dir + 16 + 8 * i;
      std::uint32_t name = u32(b, entry), target = u32(b, entry + 4);
      std::variant<std::uint32_t, std::string> key;
      if (name & 0x80000000u) {
        std::size_t at = root + (name & 0x7FFFFFFFu);
        key = utf16At(b, at + 2, u16(b, at));
      } else {
        key = name;
      }
      each(key, target);
    }
  };
  auto subdirectory = [&](std::uint32_t target) {
    if (!(target & 0x80000000u)) fail("resource data where a directory belongs");
    return root + (target & 0x7FFFFFFFu);
  };
  entries(root, [&](const auto& type, std::uint32_t typeTarget) {
    if (!std::holds_alternative<std::uint32_t>(type)) fail("a named resource type");
    entries(subdirectory(typeTarget), [&](const auto& name, std::uint32_t nameTarget) {
      entries(subdirectory(nameTarget), [&](const auto& language, std::uint32_t dataTarget) {
        if (dataTarget & 0x80000000u) fail("a directory where resource data belongs");
        std::size_t entry = root + dataTarget;
        std::size_t at = image.offsetOf(u32(b, entry));
        std::uint32_t size = u32(b, entry + 4);
        if (at + size > b.size()) fail("resource data past the end");
        PeResource resource;
        resource.type = std::get<std::uint32_t>(type);
        resource.name = name;
        resource.language = std::holds_alternative<std::uint32_t>(language) ? std::get<std::uint32_t>(language) : 0;
        resource.data.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + size));
        out.push_back(std::move(resource));
      });
    });
  });
}

}  // namespace

PeImage PeImage::read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot open " + file.string());
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') fail("no MZ header");
  std::size_t pe = u32(b, 0x3C);
  if (u32(b, pe) != 0x00004550u) fail("no PE signature");
  PeImage image;
  image.machine = u16(b, pe + 4);
  std::uint16_t sectionCount = u16(b, pe + 6);
  std::uint16_t optionalSize = u16(b, pe + 20);
  std::size_t optional = pe + 24;
  std::uint16_t magic = u16(b, optional);
  if (magic != 0x20B && magic != 0x10B) fail("an unknown optional header");
  image.subsystem = u16(b, optional + 68);
  const std::size_t directories = optional + (magic == 0x20B ? 112 : 96);
  const std::uint32_t directoryCount = u32(b, optional + (magic == 0x20B ? 108 : 92));

  std::vector<Section> sections;
  for (std::size_t i = 0, at = optional + optionalSize; i < sectionCount; ++i, at += 40) {
    sections.push_back({u32(b, at + 12), u32(b, at + 8), u32(b, at + 20), u32(b, at + 16)});
  }
  Image mapped(std::move(b), std::move(sections));
  auto directory = [&](std::uint32_t index) -> std::uint32_t {
    return index < directoryCount ? u32(mapped.bytes(), directories + 8 * index) : 0;
  };
  if (std::uint32_t rva = directory(0)) readExports(mapped, rva, image.exports);
  if (std::uint32_t rva = directory(2)) readResources(mapped, rva, image.resources);
  return image;
}

const PeResource* PeImage::find(std::uint32_t type, const std::variant<std::uint32_t, std::string>& name) const {
  for (const PeResource& resource : resources) {
    if (resource.type == type && resource.name == name) return &resource;
  }
  return nullptr;
}

namespace {

struct Node {
  std::string key;
  std::size_t value = 0;
  std::size_t valueLength = 0;  // in bytes
  bool text = false;
  std::vector<Node> children;
};

std::size_t align4(std::size_t at) { return (at + 3) & ~static_cast<std::size_t>(3); }

// One node of the version tree at `at`: length, value length, type, key, value, children.
Node readNode(const Bytes& b, std::size_t at, std::size_t end) {
  std::size_t length = u16(b, at);
  if (length < 6 || at + length > end) fail("a version node of a bad length");
  std::size_t valueLength = u16(b, at + 2);
  Node node;
  node.text = u16(b, at + 4) == 1;
  std::size_t keyAt = at + 6, units = 0;
  while (u16(b, keyAt + 2 * units) != 0) ++units;
  node.key = utf16At(b, keyAt, units);
  node.value = align4(keyAt + 2 * (units + 1));
  node.valueLength = node.text ? 2 * valueLength : valueLength;
  std::size_t child = align4(node.value + node.valueLength);
  while (child + 6 <= at + length) {
    Node next = readNode(b, child, at + length);
    std::size_t nextLength = u16(b, child);
    node.children.push_back(std::move(next));
    child = align4(child + nextLength);
  }
  return node;
}

}  // namespace

VersionBlock readVersionBlock(const Bytes& data) {
  Node root = readNode(data, 0, data.size());
  if (root.key != "VS_VERSION_INFO" || root.valueLength < 52) fail("no VS_VERSION_INFO");
  if (u32(data, root.value) != 0xFEEF04BDu) fail("no fixed file information");
  VersionBlock block;
  auto split = [](std::uint32_t ms, std::uint32_t ls, std::uint16_t* out) {
    out[0] = static_cast<std::uint16_t>(ms >> 16);
    out[1] = static_cast<std::uint16_t>(ms & 0xFFFF);
    out[2] = static_cast<std::uint16_t>(ls >> 16);
    out[3] = static_cast<std::uint16_t>(ls & 0xFFFF);
  };
  split(u32(data, root.value + 8), u32(data, root.value + 12), block.fileVersion);
  split(u32(data, root.value + 16), u32(data, root.value + 20), block.productVersion);
  for (const Node& info : root.children) {
    if (info.key == "StringFileInfo") {
      for (const Node& table : info.children) {
        auto& strings = block.strings[table.key];
        for (const Node& entry : table.children) {
          std::size_t units = entry.valueLength / 2;
          while (units > 0 && u16(data, entry.value + 2 * (units - 1)) == 0) --units;
          strings[entry.key] = utf16At(data, entry.value, units);
        }
      }
    } else if (info.key == "VarFileInfo") {
      for (const Node& var : info.children) {
        if (var.key != "Translation") continue;
        for (std::size_t at = 0; at + 4 <= var.valueLength; at += 4) {
          block.translations.emplace_back(u16(data, var.value + at), u16(data, var.value + at + 2));
        }
      }
    }
  }
  return block;
}

}  // namespace lumiqo::runner::test
