#include "network/util/write_failures.h"

#include <mutex>

namespace lumiqo::write_failures {

namespace {

struct Sink {
  std::function<void(const Failure&)> failed;
  std::function<void(Cause)> succeeded;
};

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& sink() {
  static Sink s;
  return s;
}

}  // namespace

std::string_view causeName(Cause cause) {
  switch (cause) {
    case Cause::settings: return "settings";
    case Cause::proxySettings: return "proxySettings";
    case Cause::rules: return "rules";
    case Cause::scripts: return "scripts";
    case Cause::authority: return "authority";
  }
  return "settings";
}

std::string reasonOf(const std::exception& e) {
  if (const auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    return fsError->code().message();
  }
  // A failure wrapped by a store keeps the system's words in its nested cause.
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return reasonOf(inner);
  } catch (...) {
  }
  return e.what();
}

// The sink is called under the lock, so once setSink() returned the old one is never called again.
void failed(Cause cause, const std::filesystem::path& path, std::string reason) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sink().failed) sink().failed(Failure{cause, path, std::move(reason)});
}

void failed(Cause cause, const std::filesystem::path& path, const std::exception& e) {
  failed(cause, path, reasonOf(e));
}

void succeeded(Cause cause) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sink().succeeded) sink().succeeded(cause);
}

void setSink(std::function<void(const Failure&)> onFailed, std::function<void(Cause)> onSucceeded) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sink() = Sink{std::move(onFailed), std::move(onSucceeded)};
}

}  // namespace lumiqo::write_failures
