// The formatting members reached by name, as script callers reach them.
#include <gtest/gtest.h>

#include "component/dispatch.h"
#include "component/registry.h"
#include "core/failure.h"

namespace tessela {
namespace {

// Returns the Failure itself, so that a test can look at number and description; number 0 means
// that nothing was thrown.
Failure failure_of(auto&& fn) {
  try {
    fn();
  } catch (const Failure& f) {
    return f;
  }
  return {0, ""};
}

// GoogleTest builds a new fixture for each test, so the three objects are created afresh and keep
// no state between tests. The differing case of the names passed to CreateObject shows that lookup
// ignores it. TearDown releases the clock, which is shared by the process.
class FormatLateBound : public ::testing::Test {
 protected:
  void TearDown() override { clock::fix(std::nullopt); }
  Ref<Object> data_ = CreateObject("Tessela.DATA");
  Ref<Object> ctype_ = CreateObject("tessela.ctype");
  Ref<Object> base_ = CreateObject("Tessela.CBase");
};

TEST_F(FormatLateBound, MinutoHoraWritesTheMinutesLeftBack) {
  // invoke() gets a named argument list because the member's changes come back in it; call() is
  // used below where just the result matters.
  CallArgs args{Variant(125)};
  EXPECT_EQ(invoke(*data_, "Minuto_hora", MemberKind::Method, args), Variant("2:05"));
  EXPECT_EQ(args[0], Variant(5));

  // Text converts to the declared 32-bit integer, and what comes back is that integer.
  args = {Variant("60")};
  // The member name is matched without regard to case too.
  EXPECT_EQ(invoke(*data_, "minuto_hora", MemberKind::Method, args), Variant("1:00"));
  EXPECT_EQ(args[0], Variant(0));

  // A failure leaves the caller's variable as the member had reduced it.
  args = {Variant(32768 * 60)};
  EXPECT_EQ(failure_of([&] { invoke(*data_, "Minuto_hora", MemberKind::Method, args); }).number(),
            6);
  // The 60 is what remains after 32767 hours have been taken off, so the write-back also happens
  // when the member throws.
  EXPECT_EQ(args[0], Variant(60));
}

TEST_F(FormatLateBound, DataMembersTakeTheirDefaultsAndConvertArguments) {
  clock::fix(Date{2004, 3, 5, 13, 45, 7});
  EXPECT_EQ(call(*data_, "DataAgora"), Variant("05/03/2004 13:45:07"));
  EXPECT_EQ(call(*data_, "DataAgora", {Variant(false)}), Variant("05/03/2004"));
  // The text is converted to a date before the member runs, and the missing seconds come back as
  // 00.
  EXPECT_EQ(call(*data_, "PrepData", {Variant("05/03/2004 08:00")}),
            Variant("05/03/2004 08:00:00"));
  EXPECT_EQ(call(*data_, "PrepData", {Variant(Date{2004, 3, 5}), Variant(false), Variant(true)}),
            Variant("05/03/2004"));
  // A date given without a time counts as midnight, and the omitted flag still asks for the time.
  EXPECT_EQ(call(*data_, "PrepData_SQL", {Variant(Date{2004, 3, 5})}),
            Variant("{ ts '2004-03-05 00:00:00' }"));
  EXPECT_EQ(call(*data_, "PrepDataSemDia", {Variant("2"), Variant(2004), Variant(true)}),
            Variant(Date{2004, 2, 29}));
  EXPECT_EQ(call(*data_, "DataUniversal", {Variant("31/12/2004")}), Variant("2004-12-31"));

  Failure f = failure_of([&] { call(*data_, "PrepDataSemDia", {Variant(13), Variant(2004),
                                                                Variant(false)}); });
  // Number and description must pass through the late-bound call unchanged, since script callers
  // have nothing else to go by.
  EXPECT_EQ(f.number(), 5);
  EXPECT_EQ(f.description(), "O mês informado não é valido");
}

TEST_F(FormatLateBound, CTypeAndCBaseFormattingMembers) {
  EXPECT_EQ(call(*ctype_, "myCDbl", {Variant("-3.5")}), Variant(-3.5));
  EXPECT_EQ(failure_of([&] { call(*ctype_, "myCDbl", {Variant("x.5")}); }).number(), 13);

  // Without side and filler, blanks go in front.
  EXPECT_EQ(call(*base_, "CompleteWith", {Variant("abc"), Variant(5)}), Variant("  abc"));
  // The number 42 becomes the text "42" first; side 2 then puts three zeros behind it.
  EXPECT_EQ(call(*base_, "CompleteWith", {Variant(42), Variant(5), Variant(2), Variant("0")}),
            Variant("42000"));
  EXPECT_EQ(failure_of([&] { call(*base_, "CompleteWith", {Variant("abc"), Variant(-1)}); })
                .number(),
            5);
  EXPECT_EQ(call(*base_, "Format_Number", {Variant("2.500,75"), Variant("dbl")}),
            Variant("2.500,75"));
  EXPECT_EQ(call(*base_, "Format_Number", {Variant("x"), Variant("int")}), Variant("x"));
}

TEST_F(FormatLateBound, BarcodeMembersCutTheCallersCode) {
  const std::string barcode = "00193373700000001000500940144816060680935031";
  CallArgs args{Variant(barcode)};
  EXPECT_EQ(invoke(*base_, "fCalcularDV11_Cobranca", MemberKind::Method, args), Variant(true));
  // The digit at position 5 is missing from the caller's own variable after the call, so a caller
  // that needs the whole code must keep a copy.
  EXPECT_EQ(args[0], Variant(barcode.substr(0, 4) + barcode.substr(5)));

  const std::string collection = "84670000001435900240200240500024384221010811";
  args = {Variant(collection)};
  EXPECT_EQ(invoke(*base_, "fCalcularDV10_GeralArrecadacao", MemberKind::Method, args),
            Variant(true));
  EXPECT_EQ(args[0], Variant(collection.substr(0, 3) + collection.substr(4)));

  // Cut before the non-digit at position 30 is read, failure or not.
  std::string bad = collection;
  // Index 29 is position 30.
  bad[29] = 'x';
  args = {Variant(bad)};
  EXPECT_EQ(failure_of([&] {
              invoke(*base_, "fCalcularDV10_GeralArrecadacao", MemberKind::Method, args);
            }).number(),
            13);
  // The caller sees the shortened code here as well, so trying again with the same variable would
  // pass 43 characters.
  EXPECT_EQ(args[0], Variant(bad.substr(0, 3) + bad.substr(4)));

  const std::string line = "23793381286000782713695000063305975520000370000";
  args = {Variant(line)};
  EXPECT_EQ(invoke(*base_, "fCalcularDV10_Cobranca", MemberKind::Method, args), Variant(true));
  // The typed line comes back whole, unlike the two barcodes.
  EXPECT_EQ(args[0], Variant(line));
}

}  // namespace
}  // namespace tessela
