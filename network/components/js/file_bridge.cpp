#include "network/components/js/file_bridge.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lumiqo::FileBridge {

namespace fs = std::filesystem;

namespace {

// The object's own properties in the order scripts see them. `self.path` is read at each call,
// so a script that changes `path` works on the new path.
constexpr const char* kScript = R"JS(
(function () {
  const send = sendMessage;
  function bytes(value) {
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value instanceof DataView) return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    if (ArrayBuffer.isView(value)) return Array.from(value);
    return value;
  }
  function File(path) {
    if (!(this instanceof File)) return new File(path);
    const self = this;
    const one = function (channel) { return function () { return send(channel, JSON.stringify(self.path)); }; };
    this.path = path;
    this.readAsString = one("file.readAsString");
    this.readAsStringSync = one("file.readAsStringSync");
    this.readAsBytes = one("file.readAsBytes");
    this.readAsBytesSync = one("file.readAsBytesSync");
    this.writeAsString = function (content, append) {
      return send("file.writeAsString", JSON.stringify({path: self.path, content: content, append: append}));
    };
    this.writeAsStringSync = function (content, append) {
      return send("file.writeAsStringSync", JSON.stringify({path: self.path, content: content, append: append}));
    };
    this.writeAsBytes = function (data, append) {
      return send("file.writeAsBytes", JSON.stringify({path: self.path, bytes: bytes(data), append: append}));
    };
    this.writeAsBytesSync = function (data, append) {
      return send("file.writeAsBytesSync", JSON.stringify({path: self.path, bytes: bytes(data), append: append}));
    };
    this.length = one("file.length");
    this.lengthSync = one("file.lengthSync");
    this.delete = one("file.delete");
    this.deleteSync = one("file.deleteSync");
    this.exists = one("file.exists");
    this.existsSync = one("file.existsSync");
    this.create = function (recursive, exclusive) {
      return send("file.create", JSON.stringify({path: self.path, recursive: recursive, exclusive: exclusive}));
    };
    this.createSync = function (recursive, exclusive) {
      return send("file.createSync", JSON.stringify({path: self.path, recursive: recursive, exclusive: exclusive}));
    };
    this.rename = function (newPath) {
      return send("file.rename", JSON.stringify({path: self.path, newPath: newPath}));
    };
  }
  globalThis.File = File;
})();
)JS";

fs::path pathOf(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string text(const Json& value, const char* what) {
  if (!value.is_string()) throw std::invalid_argument(std::string("File: \"") + what + "\" must be a text");
  return value.get<std::string>();
}

const Json& member(const Json& argument, const char* key) {
  static const Json none;
  if (!argument.is_object()) throw std::invalid_argument("File: the argument must be an object");
  auto it = argument.find(key);
  return it == argument.end() ? none : *it;
}

bool flag(const Json& argument, const char* key) {
  const Json& v = member(argument, key);
  if (v.is_null()) return false;
  if (!v.is_boolean()) throw std::invalid_argument(std::string("File: \"") + key + "\" must be a boolean");
  return v.get<bool>();
}

Bytes bytesOf(const Json& value) {
  if (value.is_array() && value.empty()) return {};
  std::optional<Bytes> bytes;
  try {
    bytes = jsByteArray(value);
  } catch (const std::invalid_argument&) {
  }
  if (!bytes) throw std::invalid_argument("File: \"bytes\" must be an array of integers");
  return *bytes;
}

[[noreturn]] void fail(const char* action, const fs::path& path, int error) {
  throw std::runtime_error(std::string("Cannot ") + action + " file \"" + path.string() +
                           "\": " + std::strerror(error));
}

Bytes readBytes(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) fail("read", path, EISDIR);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("read", path, errno ? errno : ENOENT);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) fail("read", path, EIO);
  return toBytes(ss.str());
}

std::string readString(const fs::path& path) {
  Bytes bytes = readBytes(path);
  if (!isValidUtf8(bytes)) {
    throw std::runtime_error("Cannot read file \"" + path.string() + "\" as text: it is not valid UTF-8");
  }
  return toString(bytes);
}

void writeBytes(const fs::path& path, ByteView bytes, bool append) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out) fail("write", path, errno ? errno : EACCES);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) fail("write", path, errno ? errno : EIO);
}

std::int64_t fileLength(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) fail("get the length of", path, fs::exists(path, ec) ? EISDIR : ENOENT);
  auto size = fs::file_size(path, ec);
  if (ec) fail("get the length of", path, ec.value());
  return static_cast<std::int64_t>(size);
}

bool fileExists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void createFile(const fs::path& path, bool recursive, bool exclusive) {
  std::error_code ec;
  if (recursive && path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) fail("create", path, ec.value());
  }
#ifndef _WIN32
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0644);
  if (fd < 0) fail("create", path, errno);
  ::close(fd);
#else
  if (exclusive && fs::exists(path, ec)) fail("create", path, EEXIST);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) fail("create", path, EACCES);
#endif
}

void renameFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) fail("rename", from, ec.value());
}

void deleteFile(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) fail("delete", path, ENOENT);
  if (fs::is_directory(status)) fail("delete", path, EISDIR);
  if (!fs::remove(path, ec) || ec) fail("delete", path, ec ? ec.value() : ENOENT);
}

// One operation offered twice: on the worker thread behind a promise, and blocking.
void offer(JsEngine& engine, const std::string& name, std::function<Json(const Json&)> operation) {
  engine.setHandler("file." + name, [&engine, operation](const Json& argument) -> JsReply {
    return JsReply::later(engine.offload([operation, argument] { return operation(argument); }));
  });
  engine.setHandler("file." + name + "Sync", [operation](const Json& argument) -> JsReply {
    Json result = operation(argument);
    if (result.is_discarded()) return {};
    return result;
  });
}

const Json kNothing = Json(Json::value_t::discarded);

}  // namespace

void registerFile(JsEngine& engine) {
  if (engine.hasHandler("file.readAsString")) return;
  engine.addSetupScript(kScript, "file.js");
  offer(engine, "readAsString", [](const Json& a) { return Json(readString(pathOf(text(a, "path")))); });
  offer(engine, "readAsBytes", [](const Json& a) { return Json::binary(readBytes(pathOf(text(a, "path")))); });
  offer(engine, "writeAsString", [](const Json& a) {
    writeBytes(pathOf(text(member(a, "path"), "path")), asBytes(text(member(a, "content"), "content")),
               flag(a, "append"));
    return kNothing;
  });
  offer(engine, "writeAsBytes", [](const Json& a) {
    writeBytes(pathOf(text(member(a, "path"), "path")), bytesOf(member(a, "bytes")), flag(a, "append"));
    return kNothing;
  });
  offer(engine, "length", [](const Json& a) { return Json(fileLength(pathOf(text(a, "path")))); });
  offer(engine, "exists", [](const Json& a) { return Json(fileExists(pathOf(text(a, "path")))); });
  offer(engine, "create", [](const Json& a) {
    createFile(pathOf(text(member(a, "path"), "path")), flag(a, "recursive"), flag(a, "exclusive"));
    return kNothing;
  });
  offer(engine, "delete", [](const Json& a) {
    deleteFile(pathOf(text(a, "path")));
    return kNothing;
  });
  // rename has no blocking form.
  engine.setHandler("file.rename", [&engine](const Json& argument) -> JsReply {
    return JsReply::later(engine.offload([argument] {
      renameFile(pathOf(text(member(argument, "path"), "path")), pathOf(text(member(argument, "newPath"), "newPath")));
      return Json(nullptr);
    }));
  });
}

}  // namespace lumiqo::FileBridge
