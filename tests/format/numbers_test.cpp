/*
 * Pins how text is read as a number, padded to a width and written as an amount or integer, with a
 * comma as the decimal sign on output. The three functions treat bad input differently: myCDbl
 * fails with 13 or 6, CompleteWith fails with 5 on a negative size with text, and Format_Number
 * hands the text back unchanged. Rounding differs too, since amounts round halves away from zero
 * while integers and myCDbl without a point round them to even.
 */
#include "format/numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "core/failure.h"

namespace tessela::format {
namespace {

int failure_number(auto&& fn) {
  try {
    fn();
  } catch (const Failure& f) {
    return f.number();
  }
  return 0;
}

TEST(FormatMyCDbl, ReadsTheTextWithOrWithoutAPoint) {
  struct Case { const char* in; double expected; };
  // Zeros after the point count, so "3.05" is 3 and 5 hundredths, not 3.5. In "-0.25" the whole
  // part is zero, so the sign has to be taken from the text and not from that number.
  const Case cases[] = {
      // No point: the regional reading rounded to a whole number, halves to even.
      {"12", 12},        {"12,5", 12},     {"13,5", 14},      {"-2,5", -2},
      {"2,4", 2},        {" 7 ", 7},       {"-12", -12},      {"2147483647", 2147483647},
      // A point: whole part and fraction digits.
      {"3.5", 3.5},      {"3.05", 3.05},   {"3.50", 3.5},     {"3.005", 3.005},
      {"-3.5", -3.5},    {"-0.25", -0.25}, {"0.1", 0.1},      {"+3.5", 3.5},
      {"3.0", 3},        {"0.000001", 0.000001},              {"1.999999999", 1.999999999},
      {"-2147483648.5", -2147483648.5},    {"12345.6789", 12345.6789},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The comparison is exact: the result must be the very double the literal gives, not one close
    // to it.
    EXPECT_EQ(myCDbl(c.in), c.expected);
  }
}

TEST(FormatMyCDbl, FailsOnAPartThatIsNoNumberOrPast32Bits) {
  struct Case { const char* in; int error; };
  // Both parts must fit 32 bits. The fraction 999999999 of the earlier table fits, but 99999999999
  // exceeds 2147483647 and overflows, although 3.99999999999 is itself a small number. A sign is
  // refused after the point.
  const Case cases[] = {
      {"", 13},    {"abc", 13},         {".5", 13},           {"3.", 13},
      {"3.x", 13}, {"3.-5", 13},        {"-.5", 13},          {"1,2,3", 13},
      {"2147483648", 6},                {"3.99999999999", 6}, {"2147483648.5", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(failure_number([&] { myCDbl(c.in); }), c.error);
  }
  // Past the range of a double is an overflow too, not a zero.
  EXPECT_EQ(failure_number([] { myCDbl(std::string(400, '9')); }), 6);
  EXPECT_EQ(failure_number([] { myCDbl("1." + std::string(400, '9')); }), 6);
}

TEST(FormatCompleteWith, CutsOrPadsToSizeCharacters) {
  struct Case { const char* data; std::int16_t size, side; const char* pad; const char* expected; };
  // Side 1 pads in front and the other values shown pad behind; longer text keeps its first
  // characters on either side. The filler is added once per missing character, so "xy" for two
  // missing ones gives "xyxyabc", longer than the size, and an empty filler leaves the text short.
  // Empty data with a negative size gives an empty result.
  const Case cases[] = {
      {"abc", 5, 1, " ", "  abc"},     {"abc", 5, 2, " ", "abc  "},
      {"abc", 5, 0, "0", "abc00"},     {"abc", 5, -1, "0", "abc00"},
      {"abc", 5, 1, "0", "00abc"},     {"abc", 3, 1, "0", "abc"},
      {"abcdef", 3, 1, " ", "abc"},    {"abcdef", 3, 2, " ", "abc"},
      {"abc", 0, 1, " ", ""},          {"", 3, 1, "-", "---"},
      {"abc", 5, 1, "xy", "xyxyabc"},  {"abc", 5, 2, "", "abc"},
      {"ção", 5, 1, "*", "**ção"},     {"açúcar", 3, 1, " ", "açú"},
      {"ab", 4, 2, "é", "abéé"},       {"", -1, 1, " ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data << " " << c.size << " " << c.side << " " << c.pad);
    EXPECT_EQ(CompleteWith(c.data, c.size, c.side, c.pad), c.expected);
  }
  EXPECT_EQ(CompleteWith("abc", 5), "  abc");
}

TEST(FormatCompleteWith, RefusesANegativeSizeWithText) {
  EXPECT_EQ(failure_number([] { CompleteWith("abc", -1); }), 5);
  EXPECT_EQ(failure_number([] { CompleteWith("a", -32768, 2, "x"); }), 5);
}

TEST(FormatFormatNumber, WritesAmountsWithTwoDecimals) {
  struct Case { const char* in; const char* expected; };
  // With a comma present, points are dropped as grouping: "1,234.5" reads as 1,2345 and gives
  // "1,23". A single point without a comma is the decimal sign. 2,675 must become 2,68 although
  // the nearest double lies just below the half, and an amount that rounds to zero loses its minus
  // sign.
  const Case cases[] = {
      {"234.5", "234,50"},         {"234,5", "234,50"},        {"2.500,75", "2.500,75"},
      {"0,5", "0,50"},             {"12", "12,00"},            {"1234567,891", "1.234.567,89"},
      {"1.234", "1,23"},           {"1,234.5", "1,23"},        {"999", "999,00"},
      {"1000", "1.000,00"},        {"-1234,5", "-1.234,50"},   {"-0,5", "-0,50"},
      {"-0,001", "0,00"},          {"2,675", "2,68"},          {"0,125", "0,13"},
      {"-2,675", "-2,68"},         {"999,995", "1.000,00"},    {" 3,1 ", "3,10"},
      {"123456789012", "123.456.789.012,00"},
      // Not numbers: back unchanged.
      {"abc", "abc"},              {"", ""},                   {"1.2.3", "1.2.3"},
      {"1,2,3", "1,2,3"},          {"12a", "12a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Format_Number(c.in, "dbl"), c.expected);
  }
  const std::string huge(400, '9');
  EXPECT_EQ(Format_Number(huge, "dbl"), huge);
  EXPECT_EQ(Format_Number(huge, "int"), huge);
  // Too small for a double is simply zero, whereas too large gives the text back.
  EXPECT_EQ(Format_Number("0," + std::string(400, '0') + "1", "dbl"), "0,00");
}

TEST(FormatFormatNumber, WritesIntegersRoundedHalfToEven) {
  struct Case { const char* in; const char* expected; };
  // Here "1.234" is 1234, while as "dbl" it is 1,23. The range is 16 bits, checked after rounding:
  // 32767,5 rounds to 32768 and so comes back as it was.
  const Case cases[] = {
      {"12,5", "12"},      {"13,5", "14"},      {"-12,5", "-12"},    {"234", "234"},
      {"12,4", "12"},      {"1.234", "1234"},   {"32767", "32767"},  {"-32768", "-32768"},
      {"32767,5", "32767,5"},                   {"32768", "32768"},  {"-32769", "-32769"},
      {"40000,7", "40000,7"},                   {"abc", "abc"},      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Format_Number(c.in, "int"), c.expected);
  }
}

TEST(FormatFormatNumber, OtherKindsGiveTheValueBack) {
  // The kind must match exactly, including case and blanks. "1234,5" would become "1.234,50" or
  // "1234" under the two known kinds, so an unchanged result shows that neither was applied.
  for (const char* tipo : {"INT", "Dbl", "", "double", "int "}) {
    SCOPED_TRACE(tipo);
    EXPECT_EQ(Format_Number("1234,5", tipo), "1234,5");
  }
}

}  // namespace
}  // namespace tessela::format
