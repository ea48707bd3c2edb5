#include "base/async.h"

#include <asio/co_spawn.hpp>

#include "base/logger.h"

namespace lumiqo {

std::string errorText(std::exception_ptr error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void spawnLogged(const asio::any_io_executor& ex, asio::awaitable<void> work, const char* what) {
  asio::co_spawn(ex, std::move(work), [what](std::exception_ptr e) {
    if (e) logWarn("{} failed: {}", what, errorText(e));
  });
}

}  // namespace lumiqo
