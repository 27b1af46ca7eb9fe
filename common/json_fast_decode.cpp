#include <simdjson.h>

#include <string>
#include <vector>

#include "common/json_readers.h"

namespace solvane {
namespace {

static_assert(kJsonReadPadding >= simdjson::SIMDJSON_PADDING);

using simdjson::dom::element;
using simdjson::dom::element_type;

// A scalar as our value; nothing for the one case where the general reader may differ.
std::optional<Json> scalar(element value) {
  switch (value.type()) {
    case element_type::STRING: {
      const std::string_view text = value.get_string().value_unsafe();
      return Json(std::string(text));
    }
    case element_type::INT64: {
      // simdjson reads "-0" as the integer 0, and the general reader keeps its sign; which of
      // the two the text said is not in the document, so leave it to the general reader.
      const std::int64_t number = value.get_int64().value_unsafe();
      if (number == 0) return std::nullopt;
      return Json(static_cast<double>(number));
    }
    case element_type::UINT64:
      return Json(static_cast<double>(value.get_uint64().value_unsafe()));
    case element_type::DOUBLE:
      return Json(value.get_double().value_unsafe());
    case element_type::BOOL:
      return Json(value.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return Json(nullptr);
    default:
      return std::nullopt;
  }
}

// An array or object being filled: its members still to convert, and where they go. Held on a
// heap stack rather than the call stack, since nesting may go kMaxJsonDepth deep.
struct Frame {
  Json* target;
  simdjson::dom::array::iterator nextItem{};
  simdjson::dom::array::iterator endItem{};
  simdjson::dom::object::iterator nextField{};
  simdjson::dom::object::iterator endField{};
};

Frame beginFrame(element container, Json& target) {
  Frame frame{&target};
  if (container.type() == element_type::ARRAY) {
    target = Json::array();
    const auto items = container.get_array().value_unsafe();
    frame.nextItem = items.begin();
    frame.endItem = items.end();
  } else {
    target = Json::object();
    const auto fields = container.get_object().value_unsafe();
    frame.nextField = fields.begin();
    frame.endField = fields.end();
  }
  return frame;
}

bool isContainer(element value) {
  return value.type() == element_type::ARRAY || value.type() == element_type::OBJECT;
}

std::optional<Json> convert(element root) {
  Json result;
  if (!isContainer(root)) return scalar(root);
  std::vector<Frame> stack;
  stack.push_back(beginFrame(root, result));
  while (!stack.empty()) {
    Frame& frame = stack.back();
    element child;
    Json* slot = nullptr;
    if (frame.target->is_array()) {
      if (frame.nextItem == frame.endItem) {
        stack.pop_back();
        continue;
      }
      child = *frame.nextItem;
      ++frame.nextItem;
      frame.target->push_back(nullptr);
      slot = &frame.target->back();
    } else {
      if (frame.nextField == frame.endField) {
        stack.pop_back();
        continue;
      }
      // A repeated key replaces the earlier value, as the general reader has it.
      child = frame.nextField.value();
      slot = &(*frame.target)[std::string(frame.nextField.key())];
      ++frame.nextField;
    }
    if (isContainer(child)) {
      // The general reader refuses a container opened at this depth.
      if (stack.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return std::nullopt;
      stack.push_back(beginFrame(child, *slot));  // `frame` is not used past this point
      continue;
    }
    std::optional<Json> value = scalar(child);
    if (!value) return std::nullopt;
    *slot = std::move(*value);
  }
  return result;
}

}  // namespace

std::optional<Json> TryDecodeJsonFast(std::string_view text, std::size_t readableBeyond) {
  simdjson::dom::parser parser;
  // The depth limit that matters is the one convert() applies; simdjson's own is set above it
  // so that it does not send texts at exactly that depth the slow way.
  if (parser.allocate(text.size(), static_cast<std::size_t>(kMaxJsonDepth) + 2) !=
      simdjson::SUCCESS) {
    return std::nullopt;
  }
  element root;
  const bool copy = readableBeyond < simdjson::SIMDJSON_PADDING;
  if (parser.parse(text.data(), text.size(), copy).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return convert(root);
}

}  // namespace solvane
