// Check digits of Brazilian payment codes (FEBRABAN layouts). Each returns true when the code
// has the right length and its check digits equal the recomputed ones; a code of any other
// length gives false and is left as it is. A non-digit at a position that is read throws
// Failure 13.
#pragma once
#include <string>

namespace tessela::format {

// 44-digit collection barcode, modulo 10 digit at position 4. sCodigoBarra loses position 4
// (43 characters) once that digit is read, whatever the result. A non-digit read throws
// Failure 13.
bool fCalcularDV10_GeralArrecadacao(std::string& sCodigoBarra);

// 44-digit bank collection barcode, modulo 11 digit at position 5 (a result of 0, 1, 10 or
// 11 is written 1). sCodigoBarra loses position 5 (43 characters) once that digit is read.
// A non-digit read throws Failure 13.
bool fCalcularDV11_Cobranca(std::string& sCodigoBarra);

// 47-digit typed line of a bank collection document: the modulo 10 digits at positions 10,
// 21 and 32 of fields 1-9, 11-20 and 22-31, checked in that order and stopping at the first
// wrong one. The rest of the line is not read. A non-digit read throws Failure 13.
bool fCalcularDV10_Cobranca(const std::string& sCodigoBarra);

}  // namespace tessela::format
