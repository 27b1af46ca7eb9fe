#include "mcp/server-stdio/framing_loop.h"

#include <exception>
#include <utility>

#include "common/env.h"
#include "common/format.h"
#include "common/text.h"
#include "mcp/debug_logger.h"
#include "mcp/protocol.h"

namespace solvane::stdio {
namespace {

using mcp::debugLogger;

constexpr std::string_view kLengthPrefix = "Content-Length: ";

// What a line read at the position of a header starts. Every decision about the kind of an
// incoming message is made here, so that another framing only adds a case.
enum class HeaderLine { End, ContentLength, StandardMessage, Other };

// `blockStart`: the line stands where a header block begins. No header line starts with "{", so
// such a line there is a whole JSON-RPC message of a newline-delimited client; anywhere else in
// a block it is just another ignored line, as before.
HeaderLine classifyHeaderLine(std::string_view line, bool blockStart) {
  if (line.empty()) return HeaderLine::End;
  if (blockStart && line.front() == '{') return HeaderLine::StandardMessage;
  if (StartsWithIgnoringCase(line, kLengthPrefix)) return HeaderLine::ContentLength;
  return HeaderLine::Other;
}

void trimLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

// The value of a length line: a decimal integer with an optional sign, blanks around it allowed.
Result<std::int64_t> parseContentLength(std::string_view line) {
  const std::string_view value = TrimBlanks(line.substr(kLengthPrefix.size()));
  if (auto parsed = ParseDecimal(value)) return *parsed;
  std::string_view digits = value;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool allDigits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  return Fail(
      Format(allDigits ? "value out of range in \"%s\"" : "invalid syntax in \"%s\"", value));
}

}  // namespace

FramingLoop::FramingLoop(FrameReader& input, mcp::MCPServer& mcpServer, ByteSink& output,
                         LineLogger operationalLog)
    : reader(input), server(mcpServer), sink(output), operational(std::move(operationalLog)) {}

void FramingLoop::Run() {
  try {
    while (auto body = readMessage()) serve(*body);
  } catch (const std::exception& e) {
    // Nothing below is meant to throw; if something does (memory exhausted), the loop ends as
    // on a framing failure instead of taking the process down.
    log(Format("Error processing input: %s", e.what()));
  }
}

std::optional<FramingLoop::Message> FramingLoop::readMessage() {
  std::int64_t contentLength = -1;
  std::string line;
  for (bool blockStart = true, inHeader = true; inHeader; blockStart = false) {
    std::size_t bound = kMaxHeaderLine;
    if (blockStart) {
      // The first byte tells whether this line may be a whole message, which is bounded like a
      // body rather than like a header line; the line is then classified as a whole below.
      auto next = reader.PeekByte();
      if (!next) {
        log(Format("Error reading header: %v", next.error()));
        return std::nullopt;
      }
      if (!*next) {
        log("Input stream closed, shutting down MCP server");
        return std::nullopt;
      }
      const char first = **next;
      if (classifyHeaderLine(std::string_view(&first, 1), true) == HeaderLine::StandardMessage) {
        bound = kMaxMessageLine;
      }
    }
    auto got = reader.ReadLine(line, bound);
    if (!got) {
      log(Format(
          bound == kMaxMessageLine ? "Error reading request line: %v" : "Error reading header: %v",
          got.error()));
      return std::nullopt;
    }
    if (!*got) {
      log("Input stream closed, shutting down MCP server");
      return std::nullopt;
    }
    trimLineEnd(line);
    switch (classifyHeaderLine(line, blockStart)) {
      case HeaderLine::End:
        inHeader = false;
        break;
      case HeaderLine::StandardMessage:
        debugLogger.Log("Reading request line of length: %d", line.size());
        return Message{std::move(line), mcp::Dialect::Standard};
      case HeaderLine::ContentLength: {
        auto parsed = parseContentLength(line);
        if (!parsed) {
          log(Format("Invalid Content-Length: %v", parsed.error()));
          return std::nullopt;
        }
        contentLength = *parsed;  // the last length line of the block counts
        break;
      }
      case HeaderLine::Other:
        break;
    }
  }

  if (contentLength < 0) {
    log("Missing Content-Length header");
    return std::nullopt;
  }
  if (contentLength > kMaxBodyLength) {
    log(Format("Content-Length %d exceeds the limit of %d bytes", contentLength, kMaxBodyLength));
    return std::nullopt;
  }
  debugLogger.Log("Reading request body of length: %d", contentLength);
  std::string body;
  if (auto read = reader.ReadExact(static_cast<std::size_t>(contentLength), body); !read) {
    debugLogger.Log("Error reading body: %v", read.error());
    log(Format("Error reading body: %v", read.error()));
    return std::nullopt;
  }
  return Message{std::move(body), mcp::Dialect::Solvane};
}

void FramingLoop::serve(const Message& message) {
  const bool standard = message.dialect == mcp::Dialect::Standard;
  sawStandard = sawStandard || standard;
  debugLogger.Log("Raw request body: %s", message.body);
  auto request =
      mcp::DecodeRequest(message.body, JsonInput::WholeText, server.Rules().requestLayout);
  if (!request) {
    debugLogger.Log("Error decoding request body: %v", request.error());
    log(Format("Error decoding request body: %v", request.error()));
    // A standard client waits for an answer to every request it sent, and cannot be told which
    // one failed: the id is unknown when the message does not decode.
    if (standard) {
      mcp::MCPResponse parseError =
          mcp::ErrorResponse(Json(), mcp::ErrorCode::ParseError, "Parse error");
      parseError.JSONRPC = "2.0";
      writeLine(mcp::EncodeResponse(parseError));
    }
    return;
  }
  debugLogger.Log("Successfully parsed request: %s (ID: %v)", request->Method, request->ID);
  log(Format("Processing request: %s (ID: %v)", request->Method, request->ID));

  const std::string method = request->Method;
  // Standard notifications are handled but never answered: the client has no request to match
  // a reply to. The system's own dialect answers them with a null id.
  const bool notification = standard && request->ID.is_null();
  mcp::MCPResponse response = server.HandleRequest(std::move(*request), message.dialect);
  response.JSONRPC = "2.0";
  if (notification) {
    debugLogger.Log("Notification handled, no response sent: %s", method);
    log(Format("Completed request: %s", method));
    return;
  }
  StreamedJson wire = mcp::ResponseWire(response);
  // A line ends with the only raw line feed of the message (compact JSON escapes every control
  // character inside strings).
  if (standard) wire.Text() += "\n";
  const std::size_t length = wire.Size() - (standard ? 1 : 0);
  if (standard) {
    debugLogger.Log("Sending response line of length: %d", length);
  } else {
    debugLogger.Log("Sending response with Content-Length: %d", length);
  }
  if (debugLogger.Present()) {
    std::string whole = wire.Joined();
    if (standard) whole.pop_back();
    debugLogger.Log("Raw response: %s", whole);
  }
  const std::string header =
      standard ? std::string() : Format("Content-Length: %d\r\n\r\n", length);
  writeMessage(header, wire);
  debugLogger.Log("Response sent successfully for request: %s", method);
  log(Format("Completed request: %s", method));
}

// Compact JSON holds no raw line feed (control characters inside strings are escaped), so the
// line feed appended here is the only one and ends the message. One write keeps the line whole.
void FramingLoop::writeLine(std::string_view responseBytes) { sink.Write({responseBytes, "\n"}); }

void FramingLoop::writeMessage(std::string_view header, const StreamedJson& message) {
  // Nothing waits to be encoded: the pieces go out in one gathering write, without a copy into a
  // joint buffer.
  if (auto pieces = message.Pieces()) {
    pieces->insert(pieces->begin(), header);
    sink.Write(*pieces);
    return;
  }
  // A large string is encoded into a buffer of a few pages at a time and written from there, so
  // that its encoding never exists whole. The message then takes several writes; no other
  // bytes go to the sink between them, as this loop is its only writer.
  chunk.assign(header);
  StreamedJson::Cursor cursor(message);
  while (cursor.Fill(chunk, StreamedJson::kWriteBytes)) {
    sink.Write({chunk});
    chunk.clear();
  }
  if (!chunk.empty()) sink.Write({chunk});
}

}  // namespace solvane::stdio
