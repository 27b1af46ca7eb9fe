// Shortest round-trip decimal digits of a double, the common ground of the JSON number form and
// the generic value format.
#pragma once

#include <string>

namespace solvane {

struct DecimalDigits {
  bool negative = false;
  std::string digits;  // significant digits, no leading or trailing zeros ("0" for zero)
  int exponent = 0;    // power of ten of the first digit
};

// Requires a finite value.
[[nodiscard]] DecimalDigits ShortestDigits(double value);

// Appends the digits in plain notation (no exponent), padding with zeros as needed.
void AppendPlain(std::string& out, const DecimalDigits& number);

// Appends d.ddd, "e", the sign and the exponent with at least `minExponentDigits` digits.
void AppendScientific(std::string& out, const DecimalDigits& number, int minExponentDigits);

}  // namespace solvane
