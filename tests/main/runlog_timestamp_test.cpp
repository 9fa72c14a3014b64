#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "main/runlog.h"

namespace vornelith {
namespace {

// What the C library makes of the same second.
std::string libraryStamp(time_t seconds) {
  tm utc{};
  EXPECT_NE(gmtime_r(&seconds, &utc), nullptr);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld/%02d/%02d %02d:%02d:%02d ",
                static_cast<long long>(utc.tm_year) + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec);
  return text;
}

TEST(RunLogTimeStamp, KnownSeconds) {
  const struct {
    time_t seconds;
    const char* stamp;
  } cases[] = {
      {0, "1970/01/01 00:00:00 "},
      {951782400, "2000/02/29 00:00:00 "},   // a leap day of a year divisible by 400
      {4107542399, "2100/02/28 23:59:59 "},  // 2100 is no leap year
      {4107542400, "2100/03/01 00:00:00 "},
      {1797551999, "2026/12/17 23:59:59 "},
      {253402300799, "9999/12/31 23:59:59 "},
      {253402300800, "10000/01/01 00:00:00 "},  // beyond four digits: the library's form
      {-1, "1969/12/31 23:59:59 "},
  };
  for (const auto& c : cases) EXPECT_EQ(runlog::timeStamp(c.seconds), c.stamp) << c.seconds;
}

// Every 13th day from 1970 to 9999 (so every day of the month and every month in turn, leap days
// included), at a second that moves through the day, against the library.
TEST(RunLogTimeStamp, EveryDayAgreesWithTheLibrary) {
  for (time_t day = 0; day < 2932897; day += 13) {
    const time_t seconds = day * 86400 + (day * 7919) % 86400;
    ASSERT_EQ(runlog::timeStamp(seconds), libraryStamp(seconds)) << seconds;
  }
}

}  // namespace
}  // namespace vornelith
