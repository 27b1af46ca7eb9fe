/*
 * Splits a double into a sign, its significant digits and a decimal exponent, then lays these out
 * as plain or scientific text. ShortestDigits does the conversion, and the two Append functions
 * work from its result alone, so the caller picks the notation.
 */
#include "common/number_text.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace solvane {

DecimalDigits ShortestDigits(double value) {
  // std::to_chars in scientific form without a precision yields the shortest digit string that
  // reads back as the same double; everything else is layout.
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  DecimalDigits number;
  if (!text.empty() && text.front() == '-') {
    number.negative = true;
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  const std::string_view mantissa = text.substr(0, e);
  for (char c : mantissa) {
    if (c != '.') number.digits.push_back(c);
  }
  // from_chars accepts a minus sign but no plus, so a plus is stepped over: "e+21" is read from
  // "21", "e-07" from "-07", giving -7.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  number.exponent);
  while (number.digits.size() > 1 && number.digits.back() == '0') number.digits.pop_back();
  return number;
}

void AppendPlain(std::string& out, const DecimalDigits& number) {
  if (number.negative) out.push_back('-');
  const int count = static_cast<int>(number.digits.size());
  if (number.exponent < 0) {
    out += "0.";
    // For 0.0015 the digits are "15" and the exponent is -3, so two zeros follow the point.
    out.append(static_cast<std::size_t>(-number.exponent - 1), '0');
    out += number.digits;
  } else if (number.exponent >= count - 1) {
    out += number.digits;
    // For 1200 the digits are "12" and the exponent is 3, so two zeros are added.
    const int zeros = number.exponent - (count - 1);
    out.append(static_cast<std::size_t>(zeros), '0');
  } else {
    // For 12.5 the digits are "125" and the exponent is 1, so the point follows two digits.
    const std::size_t point = static_cast<std::size_t>(number.exponent) + 1;
    out.append(number.digits, 0, point);
    out.push_back('.');
    out.append(number.digits, point);
  }
}

void AppendScientific(std::string& out, const DecimalDigits& number, int minExponentDigits) {
  if (number.negative) out.push_back('-');
  out.push_back(number.digits[0]);
  if (number.digits.size() > 1) {
    out.push_back('.');
    out.append(number.digits, 1);
  }
  out.push_back('e');
  out.push_back(number.exponent < 0 ? '-' : '+');
  const std::string exponent = std::to_string(std::abs(number.exponent));
  if (static_cast<int>(exponent.size()) < minExponentDigits) {
    out.append(static_cast<std::size_t>(minExponentDigits) - exponent.size(), '0');
  }
  out += exponent;
}

}  // namespace solvane
