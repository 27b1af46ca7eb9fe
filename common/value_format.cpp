/*
 * Renders a JSON value as display text by appending to one string. FormatValue starts appendValue,
 * which calls itself for array elements and object members and hands numbers to
 * AppendFormattedNumber. The result cannot be parsed back, since strings are neither quoted nor
 * escaped: ["a b", "c"] and ["a", "b c"] both give [a b c].
 */
#include "common/value_format.h"

#include "common/number_text.h"

namespace solvane {
namespace {

void appendValue(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "<nil>";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Integers go through double as well, so an integer 1000000 gives 1e+06 just as a float
      // does.
      AppendFormattedNumber(out, value.get<double>());
      return;
    case Json::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.push_back(' ');
        first = false;
        appendValue(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out += "map[";
      bool first = true;
      for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(' ');
        first = false;
        out += name;
        out.push_back(':');
        appendValue(out, member);
      }
      out.push_back(']');
      return;
    }
    default:
      out += "<nil>";
  }
}

}  // namespace

void AppendFormattedNumber(std::string& out, double value) {
  const DecimalDigits number = ShortestDigits(value);
  // 100000 has exponent 5 and stays plain, 1000000 has 6 and turns scientific; 0.0001, at -4, is
  // still plain.
  if (number.exponent < -4 || number.exponent >= 6) {
    AppendScientific(out, number, 2);
  } else {
    AppendPlain(out, number);
  }
}

std::string FormatValue(const Json& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

}  // namespace solvane
