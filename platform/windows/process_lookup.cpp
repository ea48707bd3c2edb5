#include "platform/process_lookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shellapi.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/windows/win_util.h"

namespace lumiqo::platform {

namespace {
struct Address {
  bool v4 = false;
  unsigned char bytes[16] = {};
};

std::optional<Address> parseAddress(std::string_view text) {
  std::string s(text);
  if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  Address a;
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    a.v4 = true;
    std::memcpy(a.bytes, &v4, 4);
    return a;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(&v6, kMapped, 12) == 0) {
    a.v4 = true;
    std::memcpy(a.bytes, reinterpret_cast<unsigned char*>(&v6) + 12, 4);
  } else {
    std::memcpy(a.bytes, &v6, 16);
  }
  return a;
}

template <typename Table>
std::vector<unsigned char> tcpTable(ULONG family) {
  std::vector<unsigned char> buffer(16 * 1024);
  for (int attempt = 0; attempt < 5; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD rc = ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (rc == NO_ERROR) return buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.resize(size + 4096);
  }
  return {};
}
}  // namespace

std::optional<int> processIdOfLocalSocket(std::string_view address, int port) {
  auto wanted = parseAddress(address);
  if (!wanted) return std::nullopt;
  auto portMatches = [port](DWORD localPort) { return ::ntohs(static_cast<u_short>(localPort)) == port; };

  if (wanted->v4) {
    auto buffer = tcpTable<MIB_TCPTABLE_OWNER_PID>(AF_INET);
    if (!buffer.empty()) {
      const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if (portMatches(row.dwLocalPort) && std::memcmp(&row.dwLocalAddr, wanted->bytes, 4) == 0 &&
            row.dwOwningPid != 0) {
          return static_cast<int>(row.dwOwningPid);
        }
      }
    }
  }
  auto buffer = tcpTable<MIB_TCP6TABLE_OWNER_PID>(AF_INET6);
  if (buffer.empty()) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
  unsigned char expected[16] = {};
  if (wanted->v4) {
    expected[10] = expected[11] = 0xff;
    std::memcpy(expected + 12, wanted->bytes, 4);
  } else {
    std::memcpy(expected, wanted->bytes, 16);
  }
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    if (portMatches(row.dwLocalPort) && std::memcmp(row.ucLocalAddr, expected, 16) == 0 && row.dwOwningPid != 0) {
      return static_cast<int>(row.dwOwningPid);
    }
  }
  return std::nullopt;
}

std::optional<int> processIdOfConnection(std::string_view address, int port, std::string_view, int) {
  // The owner table already carries the process of every row; the local end is enough.
  return processIdOfLocalSocket(address, port);
}

std::string executablePath(int pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return {};
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  BOOL ok = ::QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
  ::CloseHandle(process);
  if (!ok) return {};
  buffer.resize(size);
  return win::narrow(buffer);
}

namespace {
void put16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}
void put32(Bytes& out, unsigned long v) {
  put16(out, static_cast<unsigned>(v & 0xffff));
  put16(out, static_cast<unsigned>((v >> 16) & 0xffff));
}

// 32-bit pixels of a bitmap, bottom row first.
std::vector<std::uint32_t> pixels(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  if (::GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS) == 0) out.clear();
  return out;
}

// An icon handle as the bytes of a one-image .ico file with 32-bit pixels.
std::optional<Bytes> iconBytes(HICON icon) {
  ICONINFO info{};
  if (!::GetIconInfo(icon, &info)) return std::nullopt;
  BITMAP bm{};
  HBITMAP colour = info.hbmColor;
  HBITMAP mask = info.hbmMask;
  std::optional<Bytes> result;
  if (colour != nullptr && ::GetObjectW(colour, sizeof bm, &bm) != 0 && bm.bmWidth > 0 && bm.bmHeight > 0 &&
      bm.bmWidth <= 256 && bm.bmHeight <= 256) {
    int w = bm.bmWidth;
    int h = bm.bmHeight;
    HDC dc = ::GetDC(nullptr);
    auto px = pixels(dc, colour, w, h);
    auto maskPx = mask != nullptr ? pixels(dc, mask, w, h) : std::vector<std::uint32_t>();
    ::ReleaseDC(nullptr, dc);
    if (!px.empty()) {
      bool hasAlpha = false;
      for (auto p : px) hasAlpha = hasAlpha || (p >> 24) != 0;
      if (!hasAlpha) {
        // Old icons: the mask says which pixels are transparent.
        for (std::size_t i = 0; i < px.size(); ++i) {
          bool transparent = !maskPx.empty() && (maskPx[i] & 0x00ffffff) != 0;
          px[i] = transparent ? 0 : (px[i] | 0xff000000u);
        }
      }
      std::size_t maskRow = static_cast<std::size_t>((w + 31) / 32 * 4);
      unsigned long imageSize = 40 + static_cast<unsigned long>(px.size() * 4 + maskRow * static_cast<std::size_t>(h));
      Bytes out;
      put16(out, 0);
      put16(out, 1);  // icon
      put16(out, 1);  // one image
      out.push_back(static_cast<std::uint8_t>(w == 256 ? 0 : w));
      out.push_back(static_cast<std::uint8_t>(h == 256 ? 0 : h));
      out.push_back(0);
      out.push_back(0);
      put16(out, 1);
      put16(out, 32);
      put32(out, imageSize);
      put32(out, 22);
      put32(out, 40);  // BITMAPINFOHEADER
      put32(out, static_cast<unsigned long>(w));
      put32(out, static_cast<unsigned long>(h * 2));
      put16(out, 1);
      put16(out, 32);
      for (int i = 0; i < 6; ++i) put32(out, 0);
      for (auto p : px) put32(out, p);
      out.insert(out.end(), maskRow * static_cast<std::size_t>(h), 0);
      result = std::move(out);
    }
  }
  if (colour != nullptr) ::DeleteObject(colour);
  if (mask != nullptr) ::DeleteObject(mask);
  return result;
}
}  // namespace

std::optional<Bytes> executableIcon(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::wstring file = win::widen(path);
  if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    throw std::runtime_error("cannot read " + path);
  }
  HICON large = nullptr;
  if (::ExtractIconExW(file.c_str(), 0, &large, nullptr, 1) == 0 || large == nullptr) return std::nullopt;
  auto bytes = iconBytes(large);
  ::DestroyIcon(large);
  return bytes;
}

}  // namespace lumiqo::platform
