#include <cstdlib>
#include <ctime>
#include <limits>

#include <QLineEdit>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "ui/toolbox/timestamp_model.h"
#include "ui/toolbox/timestamp_page.h"
#include "ui/toolbox_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::toolbox;

namespace {

// Runs the test's body in a time zone, restoring the one before.
class InZone {
 public:
  explicit InZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) before_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~InZone() {
    if (before_)
      ::setenv("TZ", before_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> before_;
};

constexpr std::int64_t kInstant = 1700000000;  // 2023-11-14 22:13:20 UTC, 23:13:20 in Berlin

TEST(Timestamps, TenAndThirteenDigitsNameTheSameInstant) {
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    InZone in(zone);
    const std::string expected = std::string(zone) == "UTC" ? "2023-11-14 22:13:20" : "2023-11-14 23:13:20";
    for (const char* text : {"1700000000", "1700000000000", "1700000000999", "+700000000"}) {
      SCOPED_TRACE(std::string(zone) + " " + text);
      auto millis = timestamp::parseTimestamp(QString::fromLatin1(text));
      ASSERT_TRUE(millis);
      if (std::string(text) != "+700000000") {
        EXPECT_EQ(timestamp::formatLocal(*millis)->toStdString(), expected);
      }
    }
  }
  InZone utc("UTC");
  // Before the epoch, also with milliseconds (rounded down to the second).
  EXPECT_EQ(timestamp::formatLocal(*timestamp::parseTimestamp("-100000000"))->toStdString(), "1966-10-31 14:13:20");
  EXPECT_EQ(timestamp::formatLocal(*timestamp::parseTimestamp("-000000001500"))->toStdString(), "1969-12-31 23:59:58");
  for (const char* text :
       {"", "17000000a0", "--70000000", "1-00000000", " 700000000", "1700000000.0", "+", "١٧٠٠٠٠٠٠٠٠"}) {
    EXPECT_EQ(timestamp::parseTimestamp(QString::fromUtf8(text)).state, timestamp::Parsed::invalid) << text;
  }
}

// Every value of a 64-bit millisecond count converts, both ways: up to 12 characters are seconds,
// 13 and more milliseconds.
TEST(Timestamps, EveryInstantOfTheRangeConvertsBothWays) {
  struct Case {
    const char* text;
    std::int64_t millis;
    const char* utc;
  };
  const Case cases[] = {
      {"0", 0, "1970-01-01 00:00:00"},
      {"-1", -1000, "1969-12-31 23:59:59"},
      {"1", 1000, "1970-01-01 00:00:01"},
      {"999999999", 999999999000, "2001-09-09 01:46:39"},
      {"9999999999", 9999999999000, "2286-11-20 17:46:39"},
      {"9999999999999", 9999999999999, "2286-11-20 17:46:39"},
      {"253402300799", 253402300799000, "9999-12-31 23:59:59"},
      {"-62135596800", -62135596800000, "0001-01-01 00:00:00"},
      {"-62167219201", -62167219201000, "-0001-12-31 23:59:59"},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), "292278994-08-17 07:12:55"},
      {"-9223372036854775000", -9223372036854775000, "-292275055-05-16 16:47:05"},
  };
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    InZone in(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.text);
      auto millis = timestamp::parseTimestamp(QString::fromLatin1(c.text));
      ASSERT_TRUE(millis);
      EXPECT_EQ(*millis, c.millis);
      std::optional<QString> shown = timestamp::formatLocal(*millis);
      ASSERT_TRUE(shown);
      if (std::string(zone) == "UTC") {
        EXPECT_EQ(shown->toStdString(), c.utc);
      }
      // The date-time row gives back the same instant, in whole seconds.
      auto back = timestamp::parseDateTime(*shown);
      ASSERT_TRUE(back) << shown->toStdString();
      EXPECT_EQ(*back, c.millis / 1000 - (c.millis % 1000 < 0 ? 1 : 0));
    }
  }
  InZone utc("UTC");
  EXPECT_EQ(timestamp::formatLocal(std::numeric_limits<std::int64_t>::min())->toStdString(),
            "-292275055-05-16 16:47:04");
  EXPECT_EQ(timestamp::parseTimestamp("9223372036854775808").state, timestamp::Parsed::outOfRange);
  EXPECT_EQ(timestamp::parseTimestamp("-9223372036854775809").state, timestamp::Parsed::outOfRange);
  EXPECT_EQ(timestamp::parseTimestamp("123456789012345678901234567890").state, timestamp::Parsed::outOfRange);
  EXPECT_EQ(timestamp::parseDateTime("292278994-08-17T07:12:56Z").state, timestamp::Parsed::outOfRange);
  EXPECT_EQ(timestamp::parseDateTime("999999999-01-01").state, timestamp::Parsed::outOfRange);
  EXPECT_EQ(*timestamp::parseDateTime("100000-01-01T00:00:00Z"), 3093527980800);
}

TEST(Timestamps, DateTimesOfTheAcceptedForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> utc;     // the instant with TZ=UTC; nothing: refused
    std::optional<std::int64_t> berlin;  // with TZ=Europe/Berlin
  };
  const std::int64_t hour = 3600;
  const Case cases[] = {
      // Local time without a zone, "T" or blank, compact forms, fractions with "." or ",".
      {"2023-11-14 22:13:20", kInstant, kInstant - hour},
      {"2023-11-14T22:13:20", kInstant, kInstant - hour},
      {"20231114T221320", kInstant, kInstant - hour},
      {"20231114 2213", kInstant - 20, kInstant - hour - 20},
      {"2023-11-14T22", kInstant - 13 * 60 - 20, kInstant - hour - 13 * 60 - 20},
      {"2023-11-14 22:13:20.999", kInstant, kInstant - hour},
      {"2023-11-14 22:13:20,5", kInstant, kInstant - hour},
      {"2023-11-14", 1699920000, 1699920000 - hour},
      {"+002023-11-14 22:13:20", kInstant, kInstant - hour},
      // Summer time in Berlin.
      {"2023-07-01 12:00:00", 1688212800, 1688212800 - 2 * hour},
      // With a zone the local time does not matter.
      {"2023-11-14T22:13:20Z", kInstant, kInstant},
      {"2023-11-14T22:13:20z", kInstant, kInstant},
      {"2023-11-14 22:13:20 Z", kInstant, kInstant},
      {"2023-11-14T23:13:20+01:00", kInstant, kInstant},
      {"2023-11-14T23:13:20 +0100", kInstant, kInstant},
      {"2023-11-14T23:13+01", kInstant - 20, kInstant - 20},
      {"2023-11-14T18:13:20-04", kInstant, kInstant},
      {"2023-11-15T22:12:20+23:59", kInstant, kInstant},
      {"2024-02-29", 1709164800, 1709164800 - hour},
      // Refused: other forms, a zone without a time, and fields out of their range.
      {"2023-1-14", std::nullopt, std::nullopt},
      {"2023/11/14", std::nullopt, std::nullopt},
      {"2023-11-14Z", std::nullopt, std::nullopt},
      {"2023-11-14T", std::nullopt, std::nullopt},
      {"2023-11-14 22:1", std::nullopt, std::nullopt},
      {"2023-11-14t22:13", std::nullopt, std::nullopt},
      {"2023-11-14T22:13:20.Z", std::nullopt, std::nullopt},
      {"2023-11-14T22:13:20+1", std::nullopt, std::nullopt},
      {"2023-13-01", std::nullopt, std::nullopt},
      {"2023-00-10", std::nullopt, std::nullopt},
      {"2023-02-29", std::nullopt, std::nullopt},
      {"2023-04-31", std::nullopt, std::nullopt},
      {"2023-11-00", std::nullopt, std::nullopt},
      {"2023-11-14T24:00:00", std::nullopt, std::nullopt},
      {"2023-11-14T22:60", std::nullopt, std::nullopt},
      {"2023-11-14T22:13:60", std::nullopt, std::nullopt},
      {"2023-11-14T22:13:20+24:00", std::nullopt, std::nullopt},
      {"2023-11-14T22:13:20-00:60", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
  };
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    InZone in(zone);
    const bool utc = std::string(zone) == "UTC";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.text);
      EXPECT_EQ(timestamp::parseDateTime(QString::fromLatin1(c.text)), utc ? c.utc : c.berlin);
    }
  }
}

TEST(Timestamps, ThePagesStartValuesConvertToNow) {
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    InZone in(zone);
    const auto start = fromEpochMillis(kInstant * 1000 + 987);
    TimestampModel state(start);
    EXPECT_EQ(state.now.toStdString(), "1700000000");
    EXPECT_EQ(state.timestampInput, state.now);
    EXPECT_EQ(state.convertDateTime(), TimestampModel::Outcome::converted);
    EXPECT_EQ(state.timestampOutput, state.now);
    EXPECT_EQ(state.convertTimestamp(), TimestampModel::Outcome::converted);
    EXPECT_EQ(state.dateTimeOutput, state.dateTimeInput);
    state.tick(start + std::chrono::seconds(2));
    EXPECT_EQ(state.now.toStdString(), "1700000002");
    // Empty inputs do nothing.
    state.timestampInput.clear();
    state.dateTimeInput.clear();
    EXPECT_EQ(state.convertTimestamp(), TimestampModel::Outcome::nothing);
    EXPECT_EQ(state.convertDateTime(), TimestampModel::Outcome::nothing);
  }
}

class TimestampPageTest : public toolbox_test::PageTest {};

TEST_F(TimestampPageTest, ConvertsBothWaysAndTellsWhatIsInvalid) {
  InZone utc("UTC");
  TimestampPage page(3, tools.context());
  show(page);
  act(page, {{"do", "input"}, {"field", 0}, {"text", "1700000000"}});
  act(page, {{"do", "press"}, {"button", "Convert"}});
  EXPECT_EQ(child<QLineEdit>("dateTimeOutput")->text(), "2023-11-14 22:13:20");
  act(page, {{"do", "input"}, {"field", 1}, {"text", "2023-11-14T23:13:20+01:00"}});
  act(page, {{"do", "press"}, {"button", "Convert"}, {"index", 1}});
  EXPECT_EQ(child<QLineEdit>("timestampOutput")->text(), "1700000000");
  EXPECT_EQ(outputs(), (std::vector<std::string>{"2023-11-14 22:13:20", "1700000000"}));

  act(page, {{"do", "input"}, {"field", 0}, {"text", "17000000a0"}});
  act(page, {{"do", "press"}, {"button", "Convert"}});
  EXPECT_EQ(toastText(), "Invalid timestamp");
  act(page, {{"do", "input"}, {"field", 0}, {"text", "9223372036854775808"}});
  act(page, {{"do", "press"}, {"button", "Convert"}});
  EXPECT_EQ(toastText(), "Timestamp out of range");
  act(page, {{"do", "input"}, {"field", 1}, {"text", "999999999-01-01"}});
  act(page, {{"do", "press"}, {"button", "Convert"}, {"index", 1}});
  EXPECT_EQ(toastText(), "Date time out of range");
  act(page, {{"do", "input"}, {"field", 1}, {"text", "2023-02-30"}});
  act(page, {{"do", "press"}, {"button", "Convert"}, {"index", 1}});
  EXPECT_EQ(toastText(), "Invalid date time");
  // The outputs keep the last good conversion.
  EXPECT_EQ(child<QLineEdit>("dateTimeOutput")->text(), "2023-11-14 22:13:20");
  EXPECT_EQ(outputs().size(), 2u);

  // The clear buttons empty their input; the copy button copies what "now" shows.
  child<QLineEdit>("timestampInput")->findChild<QAction*>("clear")->trigger();
  EXPECT_EQ(page.state().timestampInput, "");
  page.tick();
  act(page, {{"do", "press"}, {"button", "Copy"}});
  EXPECT_EQ(*clipboard, child<QLineEdit>("now")->text());
  EXPECT_EQ(toastText(), "Copied to clipboard");
}

TEST_F(TimestampPageTest, LabelsAreSizedForTheLanguage) {
  for (const char* language : {"zh", "en"}) {
    l10n::setActiveLanguage(language);
    TimestampPage page(std::nullopt, tools.context());
    QWidget* content = show(page);
    QLabel* label = nullptr;
    for (auto* l : content->findChildren<QLabel*>()) {
      if (l->text() == (std::string(language) == "zh" ? QStringLiteral("时间:") : QStringLiteral("Date Time:")))
        label = l;
    }
    ASSERT_NE(label, nullptr) << language;
    EXPECT_EQ(label->width(), std::string(language) == "zh" ? 60 : 93);
    content->deleteLater();
    ui_test::settle();
  }
}

}  // namespace
