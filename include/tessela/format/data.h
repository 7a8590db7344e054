// DATA: dates as display, SQL and hours:minutes texts, and month bounds (created as
// "Tessela.DATA"). It holds no state; each member is the free function of format/dates.h of
// the same name, and throws what that function throws.
#pragma once
#include <cstdint>
#include <string>

#include "core/date.h"
#include "core/object.h"

namespace tessela {

class TESSELA_API DATA : public Object {
 public:
  const DispatchTable* dispatch() const override;

  std::string DataAgora(bool DATAEHORA = true) const;
  std::string Minuto_hora(std::int32_t& Minuto) const;
  std::string PrepData(const Date& DATAPARACONVERTER, bool DATAEHORA = true,
                       bool SplitDate = false) const;
  Date PrepDataSemDia(std::int16_t Mes, std::int16_t Ano, bool MaiorDiadoMes) const;
  std::string PrepData_SQL(const Date& DATAPARACONVERTER, bool DATAEHORA = true) const;
  std::string DataUniversal(const std::string& sData) const;
};

}  // namespace tessela
