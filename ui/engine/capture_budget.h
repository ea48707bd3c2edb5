// What the capture keeps of bodies, held to a memory budget. Every exchange the capture stores
// take is admitted here in arrival order; its request and response bodies count while anything
// (a store's list or its requests awaiting their response, the capture view, the web-page
// capture's page list) holds the exchange. Beyond the budget the bodies of the oldest
// exchanges are let go first, shown or not: a released exchange keeps everything else (method,
// URL, headers, status, sizes, process) and `released` tells the screens that need the body.
// After a large release the memory is handed back to the system off the UI thread.
//
//   budget.setLimit(CaptureBudget::limitOf(settings.memoryCleanupThreshold()));
//   if (CaptureBudget::released(message)) ...  // "The body was released to save memory"
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "network/http/http_message.h"

namespace lumiqo::ui {

class CaptureBudget {
 public:
  static constexpr long long kDefaultMiB = 512;
  // Bytes let go since the last hand-back beyond which the memory goes back to the system.
  static constexpr std::size_t kGiveBackAfter = std::size_t{64} << 20;

  explicit CaptureBudget(std::size_t limitBytes = std::size_t(kDefaultMiB) << 20);
  ~CaptureBudget();
  CaptureBudget(const CaptureBudget&) = delete;
  CaptureBudget& operator=(const CaptureBudget&) = delete;

  // The budget in bytes of the setting "memoryCleanupThreshold" (MiB): the default without it
  // or for a value below 1.
  static std::size_t limitOf(const std::optional<long long>& mebibytes);
  // A new budget; bodies beyond it are let go at once.
  void setLimit(std::size_t bytes);
  std::size_t limit() const { return limit_; }

  // A new exchange, by its request: its request body counts from now on (a request admitted
  // before counts once).
  void admitRequest(const std::shared_ptr<HttpRequest>& request);
  // The exchange's response has arrived (attached to `request`): its body counts too; the
  // response of an exchange already released loses its body at once.
  void admitResponse(const std::shared_ptr<HttpRequest>& request);

  // The body bytes held by exchanges that are still alive and not released.
  std::size_t held() const;
  // Exchanges admitted that are still alive.
  std::size_t alive() const;
  // Entries in the arrival order, the gone ones among them (tests check it stays bounded).
  std::size_t queued() const { return order_.size(); }

  // Whether the message's exchange had its bodies let go by a budget.
  static bool released(const HttpMessage& message);

  // Hands memory back to the system when enough was let go since the last time (the list was
  // cleared, a page left, bodies released).
  void settle();
  // What hands memory back (malloc_trim on a worker on Linux); tests count the calls.
  void setGiveBack(std::function<void()> giveBack);

 private:
  struct Ledger;
  struct Entry;
  struct Slot {
    std::weak_ptr<HttpRequest> request;
    std::weak_ptr<Entry> entry;
  };
  static std::shared_ptr<Entry> entryOf(const HttpRequest& request);
  void enforce();
  void release(HttpRequest& request, Entry& entry);
  void compact();

  std::shared_ptr<Ledger> ledger_;
  std::deque<Slot> order_;
  std::size_t limit_;
  std::function<void()> giveBack_;
};

}  // namespace lumiqo::ui
