// Numbers read from and written to text, and fixed-width text. Failures are thrown as Failure.
#pragma once
#include <cstdint>
#include <string>

namespace tessela::format {

// Reads a number whose decimal mark is a point. Without a point: the text read in the regional
// form and rounded half to even to a 32-bit integer ("12,5" gives 12). With one: the text
// before the first point and the text after it are each read that way, and the result is
// whole + fraction / 10^(characters of the fraction), a minus on the whole part applying to
// the whole number ("3.05" gives 3.05, "-0.25" gives -0.25). Throws Failure 13 for a part that
// is no number (an empty one included, or a signed fraction), 6 for one past 32 bits.
double myCDbl(const std::string& sValor);

// data cut or padded to Size characters: cut to its first Size characters when longer;
// when shorter, Complemento added once per missing character, in front when Side is 1,
// behind otherwise (so a longer Complemento gives more, an empty one leaves it short).
// Throws Failure 5 for a negative Size with a non-empty data.
std::string CompleteWith(const std::string& data, std::int16_t Size, std::int16_t Side = 1,
                         const std::string& Complemento = " ");

// tipo "int": valor read in the regional form and rounded half to even to a 16-bit integer.
// tipo "dbl": valor with its points taken as group marks when it also holds a comma and as the
// decimal mark otherwise, written with two decimals (halves away from zero), a decimal comma,
// "." between groups of three digits and a leading "-" when negative. Any other tipo, letter
// case included, and any value that does not convert, give valor back. Never throws.
std::string Format_Number(const std::string& valor, const std::string& tipo);

}  // namespace tessela::format
