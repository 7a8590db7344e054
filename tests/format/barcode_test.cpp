/*
 * Feeds sound, altered, mis-sized and non-digit codes to the three check-digit functions and
 * compares both the answer and what is left of the argument. The two barcode functions take the
 * string by reference and remove the check digit from it, so the tests hand them a copy and
 * rebuild the expected remainder from the untouched constant. The typed-line function gives a
 * verdict and leaves its argument whole. Bad codes are derived from good ones through with(), and
 * failure_number() turns a thrown Failure into a number that can be compared.
 */
#include "format/barcode.h"

#include <gtest/gtest.h>

#include <string>

#include "core/failure.h"
#include "core/text.h"

namespace tessela::format {
namespace {

// Zero stands for "returned normally", and the value fn returns is dropped. An exception of
// another type is not caught here and fails the test.
int failure_number(auto&& fn) {
  try {
    fn();
  } catch (const Failure& f) {
    return f.number();
  }
  return 0;
}

// `code` with the character at position `pos` (from 1) replaced by `c`.
std::string with(std::string code, std::size_t pos, char c) {
  // Positions count bytes, so the characters before `pos` must be ASCII. Position 0 wraps around
  // and makes replace throw std::out_of_range.
  code.replace(pos - 1, 1, 1, c);
  return code;
}

// Collection (arrecadação) barcodes, check digit at position 4.
const std::string kWater = "84670000001435900240200240500024384221010811";
const std::string kSanitation = "82680000001990013800741190025510000100090000";
// With weights 2 and 1 alternating from the right and the digits of each product added,
// kSanitation sums to 92 and needs 8 to reach the next ten. The final 4 adds 8 here, which makes
// 100, so the digit is 0 and not 10.
const std::string kSumOfTen = "82600000001990013800741190025510000100090004";  // digit 0

TEST(FormatDV10GeralArrecadacao, ChecksTheDigitAndCutsItOut) {
  struct Case { std::string code; bool expected; };
  const Case cases[] = {
      {kWater, true},                   {kSanitation, true},
      {kSumOfTen, true},                {with(kSumOfTen, 4, '1'), false},
      {with(kWater, 4, '6'), false},    {with(kWater, 1, '9'), false},
      {with(kWater, 44, '2'), false},   {with(kSanitation, 20, '5'), false},
      {with(kSanitation, 5, '1'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::string code = c.code;
    EXPECT_EQ(fCalcularDV10_GeralArrecadacao(code), c.expected);
    // The digit is gone whether or not it matched, so the cases expecting false check the cut as
    // well.
    EXPECT_EQ(code, c.code.substr(0, 3) + c.code.substr(4));
  }
}

// Bank collection (cobrança) barcodes, check digit at position 5.
const std::string kBradesco = "23799755200003700003381260007827139500006330";
const std::string kBancoDoBrasil = "00193373700000001000500940144816060680935031";
// Sums whose remainder by 11 is 0, 1 and 10: the digit is 1 each time.
const std::string kRemainder0 = "00191999900000123450000001234567890123456713";
const std::string kRemainder1 = "00191999900000123450000001234567890123456705";
// The three codes differ in their last two digits, weighted 3 and 2: 13 adds 9, 05 adds 10 and 04
// adds 8 to the 794 of the rest. The sums 803, 804 and 802 leave 0, 1 and 10; taking these from 11
// gives 11, 10 and 1, and the first two are replaced by 1.
const std::string kRemainder10 = "00191999900000123450000001234567890123456704";

TEST(FormatDV11Cobranca, ChecksTheDigitAndCutsItOut) {
  struct Case { std::string code; bool expected; };
  const Case cases[] = {
      {kBradesco, true},                     {kBancoDoBrasil, true},
      {kRemainder0, true},                   {with(kRemainder0, 5, '0'), false},
      {kRemainder1, true},                   {with(kRemainder1, 5, '0'), false},
      {kRemainder10, true},                  {with(kRemainder10, 5, '0'), false},
      {with(kBradesco, 5, '8'), false},      {with(kBradesco, 44, '1'), false},
      {with(kBancoDoBrasil, 1, '1'), false}, {with(kBancoDoBrasil, 30, '9'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::string code = c.code;
    EXPECT_EQ(fCalcularDV11_Cobranca(code), c.expected);
    EXPECT_EQ(code, c.code.substr(0, 4) + c.code.substr(5));
  }
}

TEST(FormatBarcodes, OtherLengthsAreFalseAndLeftAlone) {
  for (std::string code : {kWater.substr(0, 43), kWater + "1", std::string(), kWater + kWater,
                           kWater.substr(0, 42) + "é"}) {  // 44 bytes, 43 characters
    SCOPED_TRACE(code);
    std::string a = code, b = code;
    EXPECT_FALSE(fCalcularDV10_GeralArrecadacao(a));
    EXPECT_FALSE(fCalcularDV11_Cobranca(b));
    EXPECT_EQ(a, code);
    EXPECT_EQ(b, code);
  }
}

TEST(FormatBarcodes, ANonDigitFailsWith13) {
  // At the check digit the code is not cut yet; anywhere else it already is.
  std::string at_digit = with(kWater, 4, 'x');
  EXPECT_EQ(failure_number([&] { fCalcularDV10_GeralArrecadacao(at_digit); }), 13);
  EXPECT_EQ(at_digit, with(kWater, 4, 'x'));
  std::string later = with(kWater, 30, ' ');
  EXPECT_EQ(failure_number([&] { fCalcularDV10_GeralArrecadacao(later); }), 13);
  // 43 characters left of 44 show that the cut came before the blank was read.
  EXPECT_EQ(text::length(later), 43u);

  // This has 45 bytes but 44 characters, so it passes the length check and reaches the digit
  // reading.
  std::string accented = kBradesco.substr(0, 43) + "é";  // 44 characters
  EXPECT_EQ(failure_number([&] { fCalcularDV11_Cobranca(accented); }), 13);
  EXPECT_EQ(text::length(accented), 43u);
  std::string dv = with(kBradesco, 5, '-');
  EXPECT_EQ(failure_number([&] { fCalcularDV11_Cobranca(dv); }), 13);
}

// Typed lines (linha digitável): field digits at positions 10, 21 and 32.
const std::string kLineBradesco = "23793381286000782713695000063305975520000370000";
const std::string kLineBancoDoBrasil = "00190500954014481606906809350314337370000000100";

// The fields are positions 1 to 9, 11 to 20 and 22 to 31, each followed by its digit. The first
// field of kLineBradesco, 237933812, sums to 42 with weights 2 and 1 from the right, which gives
// the 8 at position 10.
TEST(FormatDV10Cobranca, ChecksTheThreeFieldsInOrder) {
  struct Case { std::string line; bool expected; };
  const Case cases[] = {
      {kLineBradesco, true},
      {kLineBancoDoBrasil, true},
      {with(kLineBradesco, 10, '9'), false},
      {with(kLineBradesco, 3, '0'), false},
      {with(kLineBradesco, 21, '7'), false},  // the third field is still right
      {with(kLineBradesco, 15, '0'), false},
      {with(kLineBradesco, 32, '6'), false},
      {with(kLineBancoDoBrasil, 25, '1'), false},
      {with(kLineBradesco, 33, '0'), true},   // the general digit is not checked
      {with(kLineBradesco, 47, '9'), true},
      {with(kLineBradesco, 40, 'x'), true},   // nor read
      {with(with(kLineBradesco, 21, '7'), 25, 'x'), false},  // stops before the third field
      {kLineBradesco.substr(0, 46), false},
      {kLineBradesco + "0", false},
      {kWater, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // c.line is const, so this compiles only while the function does not ask for a string it may
    // change.
    EXPECT_EQ(fCalcularDV10_Cobranca(c.line), c.expected);
  }
  EXPECT_EQ(failure_number([] { fCalcularDV10_Cobranca(with(kLineBradesco, 2, 'a')); }), 13);
  // A blank in the place of a check digit is a failure, not a mere mismatch.
  EXPECT_EQ(failure_number([] { fCalcularDV10_Cobranca(with(kLineBradesco, 10, ' ')); }), 13);
}

}  // namespace
}  // namespace tessela::format
