/*
 * Checks how a Variant converts between numbers, text, dates and booleans, and the date and text
 * helpers beside it. The conversions follow Brazilian forms: a comma for decimals, a dot between
 * thousands, and the day before the month. Many tests run a table of cases through one conversion,
 * and a refused conversion is recognised by the number of the Failure it throws: 6 for a value out
 * of range, 13 for one that cannot be read as the type. The tests share no state, so they can run
 * in any order.
 */
#include "core/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/failure.h"
#include "core/regional.h"
#include "core/text.h"

namespace tessela {
namespace {

// Returns 0 when fn throws nothing, so an expected number is also proof that it threw. An
// exception of another type passes through and fails the test.
int failure_number(auto&& fn) {
  try {
    fn();
  } catch (const Failure& f) {
    return f.number();
  }
  return 0;
}

TEST(VariantConversion, ToIntegerRoundsHalfToEvenAndOverflowsWith6) {
  struct Case {
    Variant in;
    int expected;
    int error;
  };
  // Rounding comes before the range check, and ties go to the even neighbour: 32767.5 becomes
  // 32768 and overflows, while -32768.5 becomes -32768 and fits. Empty converts to 0, but Null and
  // the empty text fail with 13.
  const Case cases[] = {
      {Variant(2.5), 2, 0},
      {Variant(3.5), 4, 0},
      {Variant(-2.5), -2, 0},
      {Variant(32767.4), 32767, 0},
      {Variant(32767.5), 0, 6},
      {Variant(-32768.5), -32768, 0},
      {Variant(-32768.51), 0, 6},
      {Variant("1.234"), 1234, 0},
      {Variant(" -12,5 "), -12, 0},
      {Variant("13,5"), 14, 0},
      {Variant("abc"), 0, 13},
      {Variant::null(), 0, 13},
      {Variant(), 0, 0},
      {Variant(true), 1, 0},
      {Variant(40000), 0, 6},
      {Variant(""), 0, 13},
      {Variant("1,2,3"), 0, 13},
      {Variant("+7"), 7, 0},
  };
  for (const auto& c : cases) {
    // Null's text() is empty, so the trace names it to tell it from the "" case.
    SCOPED_TRACE(c.in.is_null() ? "Null" : c.in.text());
    if (c.error) {
      EXPECT_EQ(failure_number([&] { (void)c.in.to_integer(); }), c.error);
    } else {
      EXPECT_EQ(c.in.to_integer(), c.expected);
    }
  }
}

TEST(VariantConversion, ToLongBoundaries) {
  EXPECT_EQ(Variant(2147483647.4).to_long(), 2147483647);
  EXPECT_EQ(failure_number([] { (void)Variant(2147483647.5).to_long(); }), 6);
  // The minimum is written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(Variant(-2147483648.5).to_long(), -2147483647 - 1);
  EXPECT_EQ(failure_number([] { (void)Variant(-2147483649.0).to_long(); }), 6);
  EXPECT_EQ(Variant("2.147.483.647").to_long(), 2147483647);
}

// Doubles are written with at most 15 significant digits and no exponent, so 0.1 + 0.2, stored as
// 0.30000000000000004, gives "0,3". A date at midnight leaves out its time.
TEST(VariantConversion, ToText) {
  EXPECT_EQ(Variant(3.5).to_string(), "3,5");
  EXPECT_EQ(Variant(-0.25).to_string(), "-0,25");
  EXPECT_EQ(Variant(1e20).to_string(), "100000000000000000000");
  EXPECT_EQ(Variant(0.1 + 0.2).to_string(), "0,3");
  EXPECT_EQ(Variant(1.0 / 3).to_string(), "0,333333333333333");
  EXPECT_EQ(Variant(1e-7).to_string(), "0,0000001");
  EXPECT_EQ(Variant(true).to_string(), "true");
  EXPECT_EQ(Variant(Date{2004, 3, 5}).to_string(), "05/03/2004");
  EXPECT_EQ(Variant(Date{2004, 3, 5, 13, 45, 0}).to_string(), "05/03/2004 13:45:00");
  // text() gives "" for Null where to_string() fails, so the two are not interchangeable.
  EXPECT_EQ(Variant::null().text(), "");
  EXPECT_EQ(failure_number([] { (void)Variant::null().to_string(); }), 13);
}

TEST(VariantConversion, LargestDoublesWriteAsTextThatReadsBack) {
  for (double d : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                   std::nextafter(std::numeric_limits<double>::max(), 0.0)}) {
    SCOPED_TRACE(d);
    std::string t = Variant(d).to_string();
    // The maximum is about 1.7976931348623157e308. Rounding it to 15 digits would give ...232,
    // which is past the largest double and could not be read back, so the digits expected end in
    // 231. With 294 zeros they make 309 digits.
    EXPECT_EQ(t, (d < 0 ? "-" : "") + std::string("179769313486231") + std::string(294, '0'));
    // Texts are compared, not doubles, because the digits after the fifteenth are lost in the
    // first writing.
    EXPECT_EQ(Variant(Variant(t).to_double()).to_string(), t);
  }
}

TEST(VariantConversion, ToDateAndBoolean) {
  EXPECT_EQ(Variant("05/03/2004").to_date(), (Date{2004, 3, 5}));
  EXPECT_EQ(Variant("5/3/2004 13:45").to_date(), (Date{2004, 3, 5, 13, 45, 0}));
  EXPECT_EQ(Variant("2004-03-05 13:45:10").to_date(), (Date{2004, 3, 5, 13, 45, 10}));
  EXPECT_EQ(failure_number([] { (void)Variant("31/02/2004").to_date(); }), 13);
  EXPECT_EQ(failure_number([] { (void)Variant("amanhã").to_date(); }), 13);
  EXPECT_TRUE(Variant("Verdadeiro").to_bool());
  EXPECT_FALSE(Variant("FALSE").to_bool());
  EXPECT_TRUE(Variant("2").to_bool());
  EXPECT_EQ(failure_number([] { (void)Variant("talvez").to_bool(); }), 13);
}

// The stored form: every field zero-padded to its width; a field past it written whole.
// A text set in place gives the text asked for whatever the Variant held before, a part of
// its own text included.
TEST(VariantInPlace, SetTextReplacesWhatWasHeld) {
  // The explicit length keeps the embedded zero byte; without it the string would end at "a".
  const std::string nul("a\0b", 3);
  const struct {
    Variant before;
    std::string text;
  } cases[] = {
      {Variant("observação"), "item 1"},  // shorter
      {Variant("item 9"), "item 1"},      // as long
      {Variant("item 9"), "item 10"},     // longer
      {Variant("abc"), ""},
      {Variant(""), "abc"},
      {Variant("abc"), nul},
      {Variant(7), "7"},
      {Variant::null(), "x"},
      {Variant(Date{2004, 3, 5}), "2004-03-05 00:00:00"},
  };
  for (const auto& c : cases) {
    Variant v = c.before;
    v.set_text(c.text);
    EXPECT_EQ(v, Variant(c.text)) << c.text;
  }
  // The source view points into the buffer being replaced, so set_text must not destroy those
  // bytes before it has used them. 6 equals the length, the last position substr accepts.
  for (std::size_t from : {0, 1, 4, 6}) {  // views of the text itself: its tail, and empty
    Variant v("abcdef");
    v.set_text(std::string_view(*v.if_string()).substr(from));
    EXPECT_EQ(v, Variant(std::string("abcdef").substr(from))) << from;
  }
}

TEST(DateText, StoredFormPadsEachField) {
  const struct {
    Date date;
    const char* text;
  } cases[] = {
      {{2004, 3, 5, 13, 45, 7}, "2004-03-05 13:45:07"},
      {{100, 1, 1, 0, 0, 0}, "0100-01-01 00:00:00"},
      {{9999, 12, 31, 23, 59, 59}, "9999-12-31 23:59:59"},
      {{1899, 12, 30, 0, 0, 0}, "1899-12-30 00:00:00"},
      {{12345, 1, 2, 3, 4, 5}, "12345-01-02 03:04:05"},
      {{2004, 3, 5, 100, 0, 0}, "2004-03-05 100:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.date.iso(), c.text);
  for (const auto& c : cases) {
    // Rows that Date::valid refuses are checked for writing only.
    if (Date::valid(c.date.year, c.date.month, c.date.day, c.date.hour, c.date.minute,
                    c.date.second)) {
      EXPECT_EQ(Date::parse(c.text), c.date) << c.text;
    }
  }
}

TEST(VariantConversion, SerialDatesRoundTrip) {
  Date d{2004, 3, 5, 13, 45, 30};
  // 13:45:30 is 49530/86400 of a day, which a double cannot hold exactly, so the way back has to
  // recover the whole second.
  EXPECT_TRUE(date_from_serial(date_serial(d)) == d);
  EXPECT_DOUBLE_EQ(date_serial(Date{1899, 12, 31, 0, 0, 0}), 1.0);
}

// Positions and lengths count code points, not bytes: "São João" is 8 long but takes 10 bytes.
// Invalid bytes are copied unchanged, and ß stays as it is in upper case.
TEST(Text, CountsAndCasesByCodePoint) {
  EXPECT_EQ(text::length("São João"), 8u);
  EXPECT_EQ(text::length("ação"), 4u);
  EXPECT_EQ(text::upper("São João"), "SÃO JOÃO");
  EXPECT_EQ(text::upper("ação"), "AÇÃO");
  EXPECT_EQ(text::upper("straße"), "STRAßE");
  EXPECT_EQ(text::lower("AÇÃO"), "ação");
  EXPECT_EQ(text::substr("ação", 1, 2), "çã");
  EXPECT_EQ(text::find("ação e ação", "ação", 1), 7u);
  EXPECT_EQ(text::ifind("descrição AND x", "and"), 10u);
  EXPECT_FALSE(text::valid_utf8("\xC3"));
  EXPECT_FALSE(text::valid_utf8("\xED\xA0\x80"));  // a lone surrogate
  // The literal is split because "b" is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(text::upper("a\xFF"
                        "b"),
            "A\xFF"
            "B");
  // ASCII runs of every length against accents and invalid bytes, across 8-byte words.
  EXPECT_EQ(text::upper("select descrição, cidade from item where uf = 'sp' and nome = 'joão'"),
            "SELECT DESCRIÇÃO, CIDADE FROM ITEM WHERE UF = 'SP' AND NOME = 'JOÃO'");
  // The first \xC3 has no continuation byte and is kept, while the pair after it is ç and becomes
  // Ç. The characters [ ` { @ border the ASCII letter ranges and must not change.
  EXPECT_EQ(text::upper("abcdefghijklmnop\xC3\xC3\xA7z[`{@"), "ABCDEFGHIJKLMNOP\xC3\xC3\x87Z[`{@");
  EXPECT_EQ(text::lower("ABCDEFGHIJ\x80ÇÃO Zz@[`"), "abcdefghij\x80ção zz@[`");
}

TEST(Regional, Forms) {
  Date d{2004, 3, 5, 9, 7, 3};
  EXPECT_EQ(regional::date_time(d), "05/03/2004 09:07:03");
  EXPECT_STREQ(regional::month_name(3), "março");
  EXPECT_EQ((Date{2004, 2, 1}.weekday()), 0);  // a Sunday
  EXPECT_EQ(Date::days_in_month(2004, 2), 29);
  EXPECT_EQ(Date::days_in_month(2003, 2), 28);
}

}  // namespace
}  // namespace tessela
