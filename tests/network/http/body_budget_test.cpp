#include "network/http/body_budget.h"

#include <gtest/gtest.h>

#include "network/http/http_message.h"

using namespace lumiqo;

TEST(BodyBudget, SharesAreGrantedUntilTheBudgetIsSpentAndComeBackWithTheirMessages) {
  const std::size_t before = bodySharesHeld();
  std::vector<std::unique_ptr<HttpResponse>> messages;
  std::size_t granted = 0;
  for (int i = 0; i < 1000 && granted < kReportBodyBudget; ++i) {
    messages.push_back(std::make_unique<HttpResponse>(HttpStatus::valueOf(200)));
    const std::size_t got = takeBodyShare(*messages.back(), 3u << 20);
    if (got == 0) break;
    granted += got;
  }
  EXPECT_EQ(bodySharesHeld(), kReportBodyBudget) << "spent to the byte";
  EXPECT_EQ(granted, kReportBodyBudget - before);
  HttpResponse late(HttpStatus::valueOf(200));
  EXPECT_EQ(takeBodyShare(late, 1), 0u);
  messages.pop_back();
  EXPECT_GT(takeBodyShare(late, 1), 0u) << "a message that went gave its share back";
  messages.clear();
  EXPECT_EQ(bodySharesHeld(), before + 1);
}
