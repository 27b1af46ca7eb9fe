// Everything that differs between the stdio programs and mcp-http, as one constant row per
// program. Code that behaves differently per program reads the row it is given; nothing asks
// which program it runs in.
#pragma once

#include <string_view>

#include "mcp/protocol.h"

namespace solvane::mcp {

// How a tools/call request is taken apart before any tool runs.
enum class ToolCallChecks {
  // "name" first (missing, not a string or empty: -32602 "Missing tool name"); "arguments" of
  // any other kind than an object counts as an empty object.
  NameThenArguments,
  // "arguments" must be an object (-32602 "Invalid parameters"), then "name" a string (-32602
  // "Tool name required"); an empty name is an unknown tool.
  ArgumentsThenName,
};

// How a tool that failed is reported in the system's own dialect.
enum class FailedToolReport {
  AsJsonRpcError,  // -32603 with the failure's text; the record is dropped
  InResult,        // the record with "success" false, "error" and the browsing state
};

struct ProgramRules {
  RequestLayout requestLayout;

  // Method dispatch.
  std::string_view methodNotFound;  // the -32601 text, "%s" taking the method name
  bool logsInitializeDetails;       // initialize's params and result dumped to the debug log

  // Tool-call dispatch.
  ToolCallChecks toolCallChecks;
  FailedToolReport failedTool;
  bool logsToolCalls;  // tool-call steps traced in the debug log

  // web_navigate.
  bool navigateActivatesNamedTab;         // a "tab" argument becomes current and last in history
  std::string_view navigateLoadFailure;   // the prefix of the daemon's error, "%s" the URL
  bool navigateReportsScreenshotFailure;  // "screenshot_error" metadata rather than silence

  // web_interact. An empty text keeps the two separate messages "action parameter is required"
  // and "selector parameter is required".
  std::string_view interactActionOrSelectorMissing;
  std::string_view interactUploadValueMissing;

  // web_extract.
  std::string_view extractSelectorMissing;
  std::string_view extractCodeMissing;
  std::string_view extractUnknownType;  // "%s" the type
  bool extractReportsMetadata;          // "selector" and "type" as metadata of a success
};

inline constexpr ProgramRules kStdioRules{
    .requestLayout = RequestLayout::WithJsonRpc,
    .methodNotFound = "Method not found: %s",
    .logsInitializeDetails = true,
    .toolCallChecks = ToolCallChecks::NameThenArguments,
    .failedTool = FailedToolReport::AsJsonRpcError,
    .logsToolCalls = true,
    .navigateActivatesNamedTab = true,
    .navigateLoadFailure = "failed to navigate to %s: ",
    .navigateReportsScreenshotFailure = true,
    .interactActionOrSelectorMissing = "",
    .interactUploadValueMissing = "value parameter is required for upload action",
    .extractSelectorMissing = "selector parameter is required for element type",
    .extractCodeMissing = "code parameter is required for javascript type",
    .extractUnknownType = "unknown extract type: %s",
    .extractReportsMetadata = false,
};

inline constexpr ProgramRules kHttpRules{
    .requestLayout = RequestLayout::WithoutJsonRpc,
    .methodNotFound = "Method not found",
    .logsInitializeDetails = false,
    .toolCallChecks = ToolCallChecks::ArgumentsThenName,
    .failedTool = FailedToolReport::InResult,
    .logsToolCalls = false,
    .navigateActivatesNamedTab = false,
    .navigateLoadFailure = "failed to load URL: ",
    .navigateReportsScreenshotFailure = false,
    .interactActionOrSelectorMissing = "action and selector parameters are required",
    .interactUploadValueMissing = "value parameter (file path) is required for upload action",
    .extractSelectorMissing = "selector parameter is required for element extraction",
    .extractCodeMissing = "code parameter is required for javascript extraction",
    .extractUnknownType = "unknown extraction type: %s",
    .extractReportsMetadata = true,
};

}  // namespace solvane::mcp
