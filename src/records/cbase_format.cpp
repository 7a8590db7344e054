// The formatting members of CBase, each over its free function in format/.
#include "format/barcode.h"
#include "format/numbers.h"
#include "records/cbase.h"

namespace tessela {

std::string CBase::CompleteWith(const std::string& data, std::int16_t Size, std::int16_t Side,
                                const std::string& Complemento) {
  return format::CompleteWith(data, Size, Side, Complemento);
}

std::string CBase::Format_Number(const std::string& valor, const std::string& tipo) {
  return format::Format_Number(valor, tipo);
}

// The code is taken by mutable reference and passed straight on, so a change made by the format
// function reaches the caller; the same holds for fCalcularDV11_Cobranca.
bool CBase::fCalcularDV10_GeralArrecadacao(std::string& sCodigoBarra) {
  return format::fCalcularDV10_GeralArrecadacao(sCodigoBarra);
}

bool CBase::fCalcularDV11_Cobranca(std::string& sCodigoBarra) {
  return format::fCalcularDV11_Cobranca(sCodigoBarra);
}

bool CBase::fCalcularDV10_Cobranca(const std::string& sCodigoBarra) {
  return format::fCalcularDV10_Cobranca(sCodigoBarra);
}

static const CBase::Members kMembers([](TableBuilder<CBase>& b) {
  using VT = VarType;
  // The lambda passes all four arguments, so the default values in the header do not come into
  // play here. Side 1 and a single blank are therefore given again and must stay equal to those in
  // the header.
  b.method("CompleteWith",
           {in("DATA", VT::String), in("Size", VT::Integer),
            opt("Side", VT::Integer, Variant(std::int16_t{1})),
            opt("Complemento", VT::String, Variant(" "))},
           [](CBase& c, CallArgs& a) {
             return Variant(c.CompleteWith(a[0]->to_string(), a[1]->to_integer(),
                                           a[2]->to_integer(), a[3]->to_string()));
           })
      .method("Format_Number", {in("valor", VT::String), in("tipo", VT::String)},
              [](CBase& c, CallArgs& a) {
                return Variant(c.Format_Number(a[0]->to_string(), a[1]->to_string()));
              })
      .method("fCalcularDV10_GeralArrecadacao", {ref("sCodigoBarra", VT::String)},
              [](CBase& c, CallArgs& a) {
                std::string code = a[0]->to_string();
                // The member needs a std::string it can change, while the argument is a Variant,
                // so a local copy is passed and WriteBack links it to the argument. The copy is
                // declared first because locals are destroyed in reverse order: it has to outlive
                // the object that refers to it.
                WriteBack wb(a[0], code);
                return Variant(c.fCalcularDV10_GeralArrecadacao(code));
              })
      .method("fCalcularDV11_Cobranca", {ref("sCodigoBarra", VT::String)},
              [](CBase& c, CallArgs& a) {
                std::string code = a[0]->to_string();
                WriteBack wb(a[0], code);
                return Variant(c.fCalcularDV11_Cobranca(code));
              })
      .method("fCalcularDV10_Cobranca", {ref("sCodigoBarra", VT::String)},
              [](CBase& c, CallArgs& a) {
                // This member takes its code as const, so a temporary is enough and there is
                // nothing to write back.
                return Variant(c.fCalcularDV10_Cobranca(a[0]->to_string()));
              });
});

}  // namespace tessela
