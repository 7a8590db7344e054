#include "format/data.h"

#include "component/dispatch.h"
#include "component/registry.h"
#include "format/dates.h"

namespace tessela {
namespace {
const ClassRegistrar<DATA> kRegistrar("Tessela.DATA");
}  // namespace

std::string DATA::DataAgora(bool DATAEHORA) const { return format::DataAgora(DATAEHORA); }

std::string DATA::Minuto_hora(std::int32_t& Minuto) const { return format::Minuto_hora(Minuto); }

std::string DATA::PrepData(const Date& DATAPARACONVERTER, bool DATAEHORA, bool SplitDate) const {
  return format::PrepData(DATAPARACONVERTER, DATAEHORA, SplitDate);
}

Date DATA::PrepDataSemDia(std::int16_t Mes, std::int16_t Ano, bool MaiorDiadoMes) const {
  return format::PrepDataSemDia(Mes, Ano, MaiorDiadoMes);
}

std::string DATA::PrepData_SQL(const Date& DATAPARACONVERTER, bool DATAEHORA) const {
  return format::PrepData_SQL(DATAPARACONVERTER, DATAEHORA);
}

std::string DATA::DataUniversal(const std::string& sData) const {
  return format::DataUniversal(sData);
}

const DispatchTable* DATA::dispatch() const {
  using VT = VarType;
  static const DispatchTable table = [] {
    DispatchTable t("Tessela.DATA");
    TableBuilder<DATA>(t)
        .method("DataAgora", {opt_ref("DATAEHORA", VT::Boolean, Variant(true))},
                [](DATA& d, CallArgs& a) { return Variant(d.DataAgora(a[0]->to_bool())); })
        .method("Minuto_hora", {ref("Minuto", VT::Long)},
                [](DATA& d, CallArgs& a) {
                  std::int32_t minuto = a[0]->to_long();
                  WriteBack wb(a[0], minuto);
                  return Variant(d.Minuto_hora(minuto));
                })
        .method(
            "PrepData",
            {ref("DATAPARACONVERTER", VT::Date), opt_ref("DATAEHORA", VT::Boolean, Variant(true)),
             opt_ref("SplitDate", VT::Boolean, Variant(false))},
            [](DATA& d, CallArgs& a) {
              return Variant(d.PrepData(a[0]->to_date(), a[1]->to_bool(), a[2]->to_bool()));
            })
        .method(
            "PrepDataSemDia",
            {ref("Mes", VT::Integer), ref("Ano", VT::Integer), ref("MaiorDiadoMes", VT::Boolean)},
            [](DATA& d, CallArgs& a) {
              return Variant(
                  d.PrepDataSemDia(a[0]->to_integer(), a[1]->to_integer(), a[2]->to_bool()));
            })
        .method(
            "PrepData_SQL",
            {ref("DATAPARACONVERTER", VT::Date), opt_ref("DATAEHORA", VT::Boolean, Variant(true))},
            [](DATA& d, CallArgs& a) {
              return Variant(d.PrepData_SQL(a[0]->to_date(), a[1]->to_bool()));
            })
        .method("DataUniversal", {ref("sData", VT::String)},
                [](DATA& d, CallArgs& a) { return Variant(d.DataUniversal(a[0]->to_string())); });
    return t;
  }();
  return &table;
}

}  // namespace tessela
