// The request client of the Live remote script: one compact JSON request per
// TCP connection to 127.0.0.1, the reply taken as soon as it is one whole
// JSON value.

#include <algorithm>
#include <chrono>

#include "live/live.h"
#include "live/live_internal.h"
#include "platform/tcp.h"
#include "shell/json_files.h"
#include "shell/settings.h"

namespace velmora {

namespace {

constexpr int kConnectMs = 600;
constexpr int kReadMs = 1500;
constexpr std::size_t kChunk = 4096;
// A script that keeps sending pieces that never complete a value would keep
// the caller (the window, for an undo) reading for ever; no real reply comes
// near either bound.
constexpr std::size_t kMaxReply = 8u << 20;
constexpr auto kWholeExchange = std::chrono::seconds(5);
// A bare number or word has no closing mark; while short it is simply parsed.
constexpr std::size_t kShortScalar = 256;

}  // namespace

ReplyScanner::State ReplyScanner::feed(std::string_view bytes) {
  for (const char c : bytes) {
    ++seen_;
    if (state_ == State::broken) return state_;
    if (state_ == State::whole) {
      if (!is_blank(c)) state_ = State::broken;  // only blanks may follow the value
      continue;
    }
    switch (kind_) {
      case Kind::none:
        if (is_blank(c)) break;
        if (c == '{' || c == '[') {
          kind_ = Kind::container;
          depth_ = 1;
        } else if (c == '"') {
          kind_ = Kind::string;
          in_string_ = true;
        } else {
          kind_ = Kind::scalar;
        }
        break;
      case Kind::scalar:
        if (is_blank(c)) close();
        break;
      case Kind::container:
      case Kind::string:
        if (in_string_) {
          if (escaped_) {
            escaped_ = false;
          } else if (c == '\\') {
            escaped_ = true;
          } else if (c == '"') {
            in_string_ = false;
            if (kind_ == Kind::string) close();
          }
        } else if (c == '"') {
          in_string_ = true;
        } else if (c == '{' || c == '[') {
          ++depth_;
        } else if (c == '}' || c == ']') {
          if (--depth_ == 0) close();
        }
        break;
    }
  }
  return state_;
}

void ReplyScanner::close() { state_ = State::whole; }

bool ReplyScanner::short_scalar() const { return kind_ == Kind::scalar && seen_ <= kShortScalar; }

bool ReplyScanner::is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<json> ask_ableton_on(int port, const std::string& type, const json& params) {
  platform::LoopbackConnection connection;
  if (!connection.connect(port, kConnectMs)) return std::nullopt;

  json request = json::object();
  request["params"] = params;
  request["type"] = type;
  if (!connection.send_all(compact_json(request))) return std::nullopt;

  // Nesting and strings are followed across reads and the text is parsed
  // once, when its value has closed: parsing the growing buffer after every
  // read made a large slow reply cost minutes.
  const auto deadline = std::chrono::steady_clock::now() + kWholeExchange;
  ReplyScanner scanner;
  std::string buffer;
  char chunk[kChunk];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    std::size_t n = 0;
    const auto read = connection.receive(chunk, sizeof chunk, static_cast<int>(std::min<long long>(left, kReadMs)), n);
    if (read == platform::LoopbackConnection::Read::closed) return parse_json_text(buffer);
    if (read != platform::LoopbackConnection::Read::data) return std::nullopt;  // the read time-out or the whole bound
    if (buffer.size() + n > kMaxReply) return std::nullopt;
    buffer.append(chunk, n);
    const auto state = scanner.feed(std::string_view(chunk, n));
    if (state == ReplyScanner::State::broken) return std::nullopt;
    if (state == ReplyScanner::State::whole || scanner.short_scalar()) {
      if (auto reply = parse_json_text(buffer)) return reply;
      // A closed value that does not parse never will.
      if (state == ReplyScanner::State::whole) return std::nullopt;
    }
  }
}

std::optional<json> ask_ableton_with(const std::string& type, const json& params) {
  return ask_ableton_on(settings().live_port, type, params);
}

std::optional<json> ask_ableton() { return ask_ableton_with("get_session_info", json::object()); }

json ableton_status_from(const std::optional<json>& reply) {
  if (!reply || !reply->is_object() || !reply->contains("result")) return json{{"connected", false}};
  const json& result = (*reply)["result"];
  json status = json::object();
  status["connected"] = true;
  status["tempo"] = result.is_object() && result.contains("tempo") ? result["tempo"] : json(nullptr);
  status["tracks"] = result.is_object() && result.contains("track_count") ? result["track_count"] : json(nullptr);
  return status;
}

}  // namespace velmora
