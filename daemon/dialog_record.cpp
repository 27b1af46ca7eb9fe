#include "daemon/dialog_record.h"

namespace solvane::daemon {

namespace {

constexpr std::string_view kMarker = "\"solvane-dialog\" ";

}  // namespace

// Runs as an expression statement, which is also a whole function body.
const char* const kDialogRecorder = R"JS((() => {
  const mark = Symbol.for('solvane.dialogs');
  if (window[mark]) return;
  window[mark] = true;
  for (const kind of ['alert', 'confirm', 'prompt']) {
    const original = window[kind];
    if (typeof original !== 'function') continue;
    window[kind] = function (message, value) {
      const record = {kind, message: message === undefined ? '' : String(message)};
      if (kind === 'prompt') record.default = value === undefined ? '' : String(value);
      console.warn('solvane-dialog', JSON.stringify(record));
      return original.apply(this, arguments);
    };
  }
})())JS";

std::optional<DialogRecord> LastDialogRecord(const Json& logEntries) {
  if (!logEntries.is_array()) return std::nullopt;
  for (auto entry = logEntries.rbegin(); entry != logEntries.rend(); ++entry) {
    const Json* message = entry->is_object() ? FindMember(*entry, "message") : nullptr;
    if (message == nullptr || !message->is_string()) continue;
    const auto& text = message->get_ref<const std::string&>();
    auto at = text.find(kMarker);
    if (at == std::string::npos) continue;
    // The console shows the string argument as a JSON string of the record's JSON.
    Json quoted = Json::parse(text.substr(at + kMarker.size()), nullptr, false);
    if (!quoted.is_string()) continue;
    Json record = Json::parse(quoted.get<std::string>(), nullptr, false);
    const Json* kind = record.is_object() ? FindMember(record, "kind") : nullptr;
    const Json* said = record.is_object() ? FindMember(record, "message") : nullptr;
    if (kind == nullptr || !kind->is_string() || said == nullptr || !said->is_string()) continue;
    DialogRecord found{kind->get<std::string>(), said->get<std::string>(), std::nullopt};
    const Json* value = FindMember(record, "default");
    if (value != nullptr && value->is_string()) found.defaultText = value->get<std::string>();
    return found;
  }
  return std::nullopt;
}

Json DialogJson(const DialogRecord& dialog) {
  Json json = {{"kind", dialog.kind}, {"message", dialog.message}};
  if (dialog.defaultText) json["default"] = *dialog.defaultText;
  return json;
}

}  // namespace solvane::daemon
