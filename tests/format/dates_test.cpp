/*
 * Pins the date texts, the minute-to-hour conversion and the month-end dates to exact values,
 * including the limits at which they fail. DataAgora reads the clock, so its tests fix the time
 * first and a fixture releases it afterwards; the other functions depend on their arguments alone.
 * Minuto_hora also changes its argument, which is why its tests look at the variable after the
 * call, even after a failure. thrown() captures number and description together, because some
 * failures share a number.
 */
#include "format/dates.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/failure.h"

namespace tessela::format {
namespace {

// The failure a call throws: its number and description (0 and "" when it returns).
struct Thrown {
  int number = 0;
  std::string description;
};
// A call that returns yields the defaults of Thrown, so a missing failure shows up as number 0 in
// the comparison.
Thrown thrown(auto&& fn) {
  try {
    fn();
  } catch (const Failure& f) {
    return {f.number(), f.description()};
  }
  return {};
}

class FormatDataAgora : public ::testing::Test {
 protected:
  // The fixed time is shared by the whole process; left in place, it would reach tests that run
  // later.
  void TearDown() override { clock::fix(std::nullopt); }
};

TEST_F(FormatDataAgora, WritesTodayWithOrWithoutTheTime) {
  struct Case { Date now; bool with_time; const char* expected; };
  const Case cases[] = {
      {{2004, 3, 5, 13, 45, 7}, true, "05/03/2004 13:45:07"},
      {{2004, 3, 5, 13, 45, 7}, false, "05/03/2004"},
      {{2004, 12, 31, 0, 0, 0}, true, "31/12/2004 00:00:00"},
      {{2010, 11, 9, 23, 59, 59}, true, "09/11/2010 23:59:59"},
      {{999, 1, 2, 8, 5, 3}, false, "02/01/999"},  // the year takes no leading zeros
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    clock::fix(c.now);
    EXPECT_EQ(DataAgora(c.with_time), c.expected);
  }
  clock::fix(Date{2004, 3, 5, 1, 2, 3});
  // Without an argument the time is included.
  EXPECT_EQ(DataAgora(), "05/03/2004 01:02:03");
}

TEST(FormatMinutoHora, WritesHoursAndMinutesAndLeavesTheRest) {
  struct Case { std::int32_t minutes; const char* expected; std::int32_t left; };
  // Whole hours are taken off the variable and the remainder stays in it: 125 loses 120 and keeps
  // 5. Minutes below 10 get a "0" in front, and a negative count has no hours to give up, so -75
  // stays whole and comes out as "0:0-75". The last case is the largest count that still works.
  const Case cases[] = {
      {125, "2:05", 5},       {60, "1:00", 0},         {0, "0:00", 0},
      {59, "0:59", 59},       {9, "0:09", 9},          {610, "10:10", 10},
      {-5, "0:0-5", -5},      {-75, "0:0-75", -75},    {32767 * 60 + 59, "32767:59", 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    std::int32_t m = c.minutes;
    EXPECT_EQ(Minuto_hora(m), c.expected);
    EXPECT_EQ(m, c.left);
  }
}

TEST(FormatMinutoHora, OverflowsPast32767HoursWithTheVariableReduced) {
  struct Case { std::int32_t minutes; std::int32_t left; };
  // The hours stop at 32767, the top of a 16-bit integer. By then 32767 * 60 = 1966020 minutes
  // have been taken off, so 32768 * 60 = 1966080 leaves 60 in the variable when error 6 is thrown.
  const Case cases[] = {
      {32768 * 60, 60},
      {INT32_MAX, INT32_MAX - 32767 * 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    std::int32_t m = c.minutes;
    EXPECT_EQ(thrown([&] { Minuto_hora(m); }).number, 6);
    EXPECT_EQ(m, c.left);
  }
}

TEST(FormatPrepData, FormatsForDisplayAndForSql) {
  struct Case { Date d; bool with_time; const char* display; const char* sql; };
  // Here the year is padded to four digits in both forms, so 100 becomes 0100, unlike in
  // DataAgora. Midnight is still written out when the time is asked for.
  const Case cases[] = {
      {{2004, 3, 5, 13, 45, 7}, true, "05/03/2004 13:45:07", "{ ts '2004-03-05 13:45:07' }"},
      {{2004, 3, 5, 13, 45, 7}, false, "05/03/2004", "{ d '2004-03-05' }"},
      {{2004, 3, 5, 0, 0, 0}, true, "05/03/2004 00:00:00", "{ ts '2004-03-05 00:00:00' }"},
      {{2004, 3, 5, 0, 0, 0}, false, "05/03/2004", "{ d '2004-03-05' }"},
      {{100, 1, 1, 9, 8, 7}, true, "01/01/0100 09:08:07", "{ ts '0100-01-01 09:08:07' }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(PrepData(c.d, c.with_time), c.display);
    EXPECT_EQ(PrepData(c.d, c.with_time, true), c.display);  // SplitDate changes nothing
    EXPECT_EQ(PrepData_SQL(c.d, c.with_time), c.sql);
  }
  EXPECT_EQ(PrepData({2004, 3, 5, 13, 45, 7}), "05/03/2004 13:45:07");
  EXPECT_EQ(PrepData_SQL({2004, 3, 5, 13, 45, 7}), "{ ts '2004-03-05 13:45:07' }");
}

TEST(FormatPrepDataSemDia, GivesTheFirstOrLastDayAtMidnight) {
  struct Case { std::int16_t month, year; bool last; Date expected; };
  // The February cases cover the century rule: 1900 is no leap year, 2000 is. December 9999 must
  // work although the first day of the next month would fall in year 10000, which is refused as an
  // argument.
  const Case cases[] = {
      {2, 2004, true, {2004, 2, 29}},   {2, 2003, true, {2003, 2, 28}},
      {2, 1900, true, {1900, 2, 28}},   {2, 2000, true, {2000, 2, 29}},
      {4, 2004, true, {2004, 4, 30}},   {12, 2004, true, {2004, 12, 31}},
      {1, 2004, true, {2004, 1, 31}},   {7, 2004, false, {2004, 7, 1}},
      {2, 2004, false, {2004, 2, 1}},   {12, 9999, true, {9999, 12, 31}},
      {1, 100, false, {100, 1, 1}},
      // Two-digit years: 0 to 29 are this century, 30 to 99 the last one.
      {2, 4, true, {2004, 2, 29}},      {6, 0, false, {2000, 6, 1}},
      {6, 29, false, {2029, 6, 1}},     {6, 30, false, {1930, 6, 1}},
      {2, 99, true, {1999, 2, 28}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.month << "/" << c.year << " last=" << c.last);
    EXPECT_EQ(PrepDataSemDia(c.month, c.year, c.last), c.expected);
  }
}

TEST(FormatPrepDataSemDia, RefusesAnInvalidMonthThenAnInvalidYear) {
  struct Case { std::int16_t month, year; bool last; const char* description; };
  // Both checks fail with 5, so the description alone tells which one fired. Month 13 with year -1
  // must report the month, which fixes the order of the checks. A negative year is refused and
  // does not count as a two-digit one.
  const Case cases[] = {
      {0, 2004, true, "O mês informado não é valido"},
      {13, 2004, false, "O mês informado não é valido"},
      {-1, 2004, true, "O mês informado não é valido"},
      {13, -1, true, "O mês informado não é valido"},
      {2, -1, true, "Argumento inválido"},
      {2, 10000, true, "Argumento inválido"},
      {2, 32767, false, "Argumento inválido"},
      {2, -32768, true, "Argumento inválido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.month << "/" << c.year);
    Thrown t = thrown([&] { PrepDataSemDia(c.month, c.year, c.last); });
    EXPECT_EQ(t.number, 5);
    EXPECT_EQ(t.description, c.description);
  }
}

TEST(FormatDataUniversal, MovesTheFieldsOfTenCharacterTexts) {
  struct Case { const char* in; const char* expected; };
  // Characters 7 to 10, 4 to 5 and 1 to 2 are joined with hyphens, and whatever stands at
  // positions 3 and 6 is dropped. A text of another length gives an empty result instead of a
  // failure, so a day without its leading zero is lost.
  const Case cases[] = {
      {"31/12/2004", "2004-12-31"}, {"31-12-2004", "2004-12-31"}, {"05.03.2004", "2004-03-05"},
      {"ab/cd/efgh", "efgh-cd-ab"},  // nothing is checked for being a digit
      {"çã/12/2004", "2004-12-çã"},  // ten characters, more bytes
      {"1/12/2004", ""},  {"31/12/20045", ""},  {"", ""},  {"31/12/04", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DataUniversal(c.in), c.expected);
  }
}

}  // namespace
}  // namespace tessela::format
