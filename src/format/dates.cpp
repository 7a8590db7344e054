#include "format/dates.h"

#include <fmt/format.h>

#include "core/failure.h"
#include "core/regional.h"
#include "core/text.h"

namespace tessela::format {

std::string DataAgora(bool DATAEHORA) {
  Date now = clock::now();  // one reading, so the date and the time agree
  std::string s = fmt::format("{:02}/{:02}/{}", now.day, now.month, now.year);
  if (DATAEHORA) s += " " + regional::long_time(now);
  return s;
}

std::string Minuto_hora(std::int32_t& Minuto) {
  constexpr std::int32_t kMaxHours = 32767;  // the hour counter is 16-bit
  std::int32_t hours = 0;
  if (Minuto >= 60) {
    std::int32_t whole = Minuto / 60;
    if (whole > kMaxHours) {
      Minuto -= kMaxHours * 60;
      throw Failure::Overflow();
    }
    hours = whole;
    Minuto -= whole * 60;
  }
  return std::to_string(hours) + (Minuto < 10 ? ":0" : ":") + std::to_string(Minuto);
}

std::string PrepData(const Date& DATAPARACONVERTER, bool DATAEHORA, bool /*SplitDate*/) {
  const Date& d = DATAPARACONVERTER;
  if (!DATAEHORA) return fmt::format("{:02}/{:02}/{:04}", d.day, d.month, d.year);
  return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", d.day, d.month, d.year, d.hour,
                     d.minute, d.second);
}

Date PrepDataSemDia(std::int16_t Mes, std::int16_t Ano, bool MaiorDiadoMes) {
  if (Mes < 1 || Mes > 12) throw Failure(5, "O mês informado não é valido");
  int year = Ano;
  if (year >= 0 && year < 30) {
    year += 2000;
  } else if (year >= 30 && year < 100) {
    year += 1900;
  }
  if (!Date::valid(year, Mes, 1)) throw Failure::InvalidArgument();
  return Date::make(year, Mes, MaiorDiadoMes ? Date::days_in_month(year, Mes) : 1);
}

std::string PrepData_SQL(const Date& DATAPARACONVERTER, bool DATAEHORA) {
  const Date& d = DATAPARACONVERTER;
  if (!DATAEHORA) return fmt::format("{{ d '{:04}-{:02}-{:02}' }}", d.year, d.month, d.day);
  return fmt::format("{{ ts '{:04}-{:02}-{:02} {:02}:{:02}:{:02}' }}", d.year, d.month, d.day,
                     d.hour, d.minute, d.second);
}

std::string DataUniversal(const std::string& sData) {
  if (text::length(sData) != 10) return {};
  return text::substr(sData, 6, 4) + "-" + text::substr(sData, 3, 2) + "-" +
         text::substr(sData, 0, 2);
}

}  // namespace tessela::format
