// The JSON reader: simdjson for speed where it is known to agree, and nlohmann's SAX parser
// driving a DOM builder of our own for the rest, so that numbers are normalised to doubles while
// parsing and nesting depth is bounded.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_readers.h"
#include "common/text.h"
#include "common/utf8.h"

namespace solvane {
namespace {

// The names of the members below are the ones nlohmann's SAX interface calls.
// NOLINTBEGIN(readability-identifier-naming, readability-convert-member-functions-to-static)
class DomBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DomBuilder(Json& result) : root(result) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  // The parser reports only numbers spelled with a minus sign as signed integers, so a zero
  // here was written "-0": keep its sign, as "-0.0" keeps it, so that decoding what the encoder
  // wrote ("-0") gives the same double back.
  bool number_integer(number_integer_t value) {
    return put(Json(value == 0 ? -0.0 : static_cast<double>(value)));
  }
  bool number_unsigned(number_unsigned_t value) { return put(Json(static_cast<double>(value))); }
  bool number_float(number_float_t value, const string_t& /*text*/) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t& /*value*/) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool key(string_t& name) {
    // A repeated key replaces the earlier value, as in every mainstream decoder.
    pendingKey = &(*stack.back())[name];
    *pendingKey = nullptr;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& ex) {
    message = stripTag(ex.what());
    return false;
  }

  // NOLINTEND(readability-identifier-naming, readability-convert-member-functions-to-static)

  [[nodiscard]] const std::string& errorMessage() const { return message; }

 private:
  static std::string stripTag(std::string_view what) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (!what.empty() && what.front() == '[') {
      auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

  Json* place(Json&& value) {
    if (stack.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *stack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *pendingKey = std::move(value);
    return pendingKey;
  }

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    if (stack.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      message = "exceeded the maximum nesting depth of " + std::to_string(kMaxJsonDepth);
      return false;
    }
    stack.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack.pop_back();
    return true;
  }

  Json& root;
  std::vector<Json*> stack;
  Json* pendingKey = nullptr;
  std::string message;
};

}  // namespace

Result<Json> DecodeJsonGeneral(std::string_view text, JsonInput mode) {
  Json root;
  DomBuilder builder(root);
  const bool strict = mode == JsonInput::WholeText;
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, strict);
  } catch (const std::exception& ex) {
    return Fail(std::string("parse error: ") + ex.what());
  }
  if (!ok) {
    return Fail(builder.errorMessage().empty() ? std::string("parse error")
                                               : builder.errorMessage());
  }
  return root;
}

namespace {

// Invalid UTF-8 inside strings reads as U+FFFD rather than failing the whole message; outside
// strings the replacement is still a syntax error, as the raw byte would have been. A text that
// is one value alone goes the fast way; anything else, and every error, the general way (the
// first value of a stream is the whole text whenever the whole text is one value). The fast
// reader checks the UTF-8 of all it reads, so a valid text is not checked a second time.
Result<Json> decode(std::string_view text, std::size_t readableBeyond, JsonInput mode) {
  if (std::optional<Json> value = TryDecodeJsonFast(text, readableBeyond)) return std::move(*value);
  if (IsValidUtf8(text)) return DecodeJsonGeneral(text, mode);
  std::string repaired = RepairUtf8(text);
  repaired.reserve(repaired.size() + kJsonReadPadding);
  if (std::optional<Json> value =
          TryDecodeJsonFast(repaired, repaired.capacity() - repaired.size())) {
    return std::move(*value);
  }
  return DecodeJsonGeneral(repaired, mode);
}

}  // namespace

Result<Json> DecodeJson(std::string_view text, JsonInput mode) { return decode(text, 0, mode); }

Result<Json> DecodeJsonBuffer(const std::string& buffer, JsonInput mode) {
  return decode(buffer, buffer.capacity() - buffer.size(), mode);
}

const Json* FindMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const Json::object_t&>();
  if (auto exact = members.find(std::string(key)); exact != members.end()) return &exact->second;
  for (const auto& [name, value] : members) {
    if (EqualsIgnoringCase(name, key)) return &value;
  }
  return nullptr;
}

const Json* FindKey(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const Json::object_t&>();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

std::string_view JsonKindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

}  // namespace solvane
