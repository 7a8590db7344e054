// The numbering service fObterNovoNumOrd: consecutive numbers per code, one chaveunica row
// each, the database's unique key on DESCRICAO settling concurrent callers.
#include "records/numbering.h"

#include <cstdint>
#include <limits>
#include <string>

#include "core/text.h"
#include "records/cbase.h"

namespace tessela {

namespace {
constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
}  // namespace

std::string numbering_pattern(std::string_view prefix, std::int16_t database) {
  std::string pattern;
  for (char ch : prefix) {  // the special characters are ASCII, never part of a longer one
    if (ch == '%' || ch == '_' || ch == '!' || (ch == '[' && database != 2)) pattern += '!';
    pattern += ch;
  }
  return pattern + "_%";
}

std::string numbering_query(std::size_t position, std::int32_t start, std::int16_t database) {
  // The number runs to the end of DESCRICAO, so a length as large as the column reaches it
  // without a length function (the Oracle translation has none).
  const std::string tail = "SUBSTRING(descricao, " + std::to_string(position) + ", 100)";
  // Oracle's LIKE has no character classes; the other engines' generators rewrite this one.
  const std::string digits =
      database == 2 ? "REGEXP_LIKE(" + tail + ", '^[0-9]+$')" : tail + " NOT LIKE '%[^0-9]%'";
  return "SELECT ISNULL(MAX(CONVERT(INTEGER," + tail + ")) + 1, " + std::to_string(start) +
         ") AS nNumOrd FROM chaveunica WHERE descricao LIKE ? ESCAPE '!' AND " + digits;
}

bool CBase::number_taken(const std::string& descricao) {
  std::string query = "SELECT COUNT(*) AS n FROM chaveunica WHERE descricao = ?";
  const Variant key[] = {Variant(descricao)};
  auto set =
      conn().RunSQL(query, rs::adOpenStatic, rs::adLockReadOnly, rs::adUseServer, 0, 1, 10, key);
  bool taken = rows(set).Value("n").to_long() > 0;
  set->Close();
  return taken;
}

std::int32_t CBase::fObterNovoNumOrd(const std::string& CODIGO, const std::string& NOME_INTERNO,
                                     std::int32_t Max) {
  return guarded("Tessela.CBase.fObterNovoNumOrd", -1, [&] {
    const std::string prefix = "##" + CODIGO + "##";
    std::int32_t start = 1;
    if (!NOME_INTERNO.empty()) {
      std::string value = fObterValorParametro(NOME_INTERNO, 1, "S");
      if (value == "-1") throw Failure::Own(LastError);
      if (!value.empty()) {
        std::int32_t last = Variant(value).to_long();
        if (last == kLargest) throw Failure::Overflow();
        start = last + 1;
      }
    }

    LastSQL = numbering_query(text::length(prefix) + 1, start, conn().Database);
    const Variant pattern[] = {Variant(numbering_pattern(prefix, conn().Database))};
    auto set = conn().RunSQL(LastSQL, rs::adOpenStatic, rs::adLockReadOnly, rs::adUseServer, 0, 1,
                             10, pattern);
    rs::Recordset& found = rows(set);
    std::int32_t number = found.Value("nNumOrd").to_long();
    found.Close();

    std::int32_t oid = new_oid();  // one oid for the row, however many attempts it takes
    LastSQL = "ChaveUnica";
    for (;;) {
      auto table = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
      rs::Recordset& r = rows(table);
      r.AddNew();
      r.SetValue("OID", oid);
      r.SetValue("DESCRICAO", prefix + std::to_string(number));
      try {
        r.Update();
      } catch (const Failure& f) {
        // Only a number taken meanwhile is cured by the next one; any other refusal (another
        // key of the row, a rule of the table) would come back with every number, for ever.
        if (f.number() != dberr::kIntegrity || !number_taken(prefix + std::to_string(number)))
          throw;
        try {
          r.Cancel();
        } catch (...) {
        }
        if (number == kLargest) throw Failure::Overflow();
        ++number;
        continue;
      }
      try {
        r.Close();
      } catch (...) {
      }
      break;
    }
    if (Max == -1) return number;
    if (Max == 0) return 0;
    std::int32_t r = number % Max;
    return r == 0 ? Max : r;
  });
}

static const CBase::Members kNumberingMembers([](TableBuilder<CBase>& b) {
  using VT = VarType;
  b.method(
      "fObterNovoNumOrd",
      {ref("CODIGO", VT::String), opt_ref("NOME_INTERNO", VT::String, Variant("")),
       opt_ref("Max", VT::Long, Variant(-1))},
      [](CBase& c, CallArgs& a) {
        return Variant(c.fObterNovoNumOrd(a[0]->to_string(), a[1]->to_string(), a[2]->to_long()));
      });
});

}  // namespace tessela
