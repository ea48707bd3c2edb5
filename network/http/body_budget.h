// Bounds on what the engine holds in memory across all its connections: the body bytes kept
// for the reports of streamed exchanges while they are read share one budget, and memory let go
// goes back to the system.
#pragma once

#include <cstddef>
#include <memory>

namespace lumiqo {

class HttpMessage;

// The body bytes all streamed reports under way may keep at once. Beyond it, a streamed report
// keeps what it had (its head and the first part of its body, marked partial) and the rest only
// passes. A message's share goes back when its decoder is done with it (complete, failed or its
// connection gone): what listeners keep afterwards is held to their own budgets.
inline constexpr std::size_t kReportBodyBudget = 256u << 20;

// A message's share of the budget (HttpMessage::bodyShare), given back when it is let go.
struct BodyShare {
  std::size_t bytes = 0;
  BodyShare() = default;
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  ~BodyShare();
};

// Up to `want` more bytes for `message`'s body: what the budget grants (0 once it is spent).
std::size_t takeBodyShare(HttpMessage& message, std::size_t want);
// The bytes the shares hold now.
std::size_t bodySharesHeld();

// Blocks of 1 MiB and more get mappings of their own, which go back to the system as soon as
// they are freed, and a heap keeps at most 8 MiB free at its top. The allocator's own thresholds
// rise with the largest block freed (up to 32 and 64 MiB per heap), and with a heap per thread
// the bodies let go would stay in the process. Once per process; the engine calls it as it starts.
void boundAllocatorCaches();

// When the allocator holds a lot of freed memory (8 MiB or more), hands it back to the system
// (malloc_trim on a thread of its own, one at a time, at most every 5 s). Cheap to call often;
// the server calls it once a second.
void settleFreedMemory();

}  // namespace lumiqo
