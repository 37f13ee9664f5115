#include "studio/json_scan.h"

#include <string_view>
#include <vector>

#include "base/text.h"

namespace velmora {

namespace {

// A scan of a JSON text that only ever vouches for what parse_json_text
// accepts: it answers false not only for a broken text but for whatever it
// does not decide itself (\u escapes, which may be lone surrogates; numbers
// with an exponent or of a length that could overflow; bytes beyond ASCII
// outside strings; nesting past the limit), and the caller then parses. On
// the way it notes where the values of the wanted top-level keys lie.
class Scan {
 public:
  Scan(std::string_view text, const std::vector<std::string_view>& keys)
      : text_(text), keys_(keys), found_(keys.size()) {}

  bool whole() {
    blanks();
    if (!value(0)) return false;
    blanks();
    if (at_ != text_.size()) return false;
    // Checked once for the whole text, only when a string held such bytes.
    return ascii_ || is_valid_utf8(text_);
  }
  // The text of each wanted key's value (its last occurrence), empty when
  // the top-level value is no object or lacks it.
  const std::vector<std::string_view>& found() const { return found_; }

 private:
  bool more() const { return at_ < text_.size(); }
  char peek() const { return text_[at_]; }
  void blanks() {
    while (more() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) ++at_;
  }
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool digits() {
    const std::size_t from = at_;
    while (more() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > from;
  }
  bool number() {
    const std::size_t from = at_;
    if (peek() == '-') ++at_;
    if (!more()) return false;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (more() && peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    // No exponent and too few digits to pass the largest double.
    if (more() && (peek() == 'e' || peek() == 'E')) return false;
    return at_ - from <= 300;
  }
  // At the opening quote; true past the closing one.
  bool string(bool& escaped) {
    ++at_;
    escaped = false;
    while (more()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        ascii_ = false;
      } else if (c == '\\') {
        if (!more()) return false;
        const char e = text_[at_++];
        if (e == 'u' || std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
        escaped = true;
      }
    }
    return false;
  }
  bool value(int depth) {
    if (!more()) return false;
    const char c = peek();
    if (c == '{' || c == '[') {
      if (depth + 1 > kMaxJsonDepth) return false;
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    bool escaped = false;
    if (c == '"') return string(escaped);
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return false;
  }
  bool array(int depth) {
    ++at_;
    blanks();
    if (more() && peek() == ']') return ++at_, true;
    for (;;) {
      if (!value(depth)) return false;
      blanks();
      if (!more()) return false;
      const char c = text_[at_++];
      if (c == ']') return true;
      if (c != ',') return false;
      blanks();
    }
  }
  bool object(int depth) {
    ++at_;
    blanks();
    if (more() && peek() == '}') return ++at_, true;
    for (;;) {
      if (!more() || peek() != '"') return false;
      const std::size_t key_from = at_ + 1;
      bool escaped = false;
      if (!string(escaped)) return false;
      const std::string_view key = text_.substr(key_from, at_ - 1 - key_from);
      blanks();
      if (!more() || text_[at_++] != ':') return false;
      blanks();
      const std::size_t value_from = at_;
      if (!value(depth)) return false;
      if (depth == 1) {
        // An escaped key could spell a wanted one: not decided here.
        if (escaped) return false;
        for (std::size_t k = 0; k < keys_.size(); ++k) {
          if (key == keys_[k]) found_[k] = text_.substr(value_from, at_ - value_from);
        }
      }
      blanks();
      if (!more()) return false;
      const char c = text_[at_++];
      if (c == '}') return true;
      if (c != ',') return false;
      blanks();
    }
  }

  std::string_view text_;
  const std::vector<std::string_view>& keys_;
  std::vector<std::string_view> found_;
  std::size_t at_ = 0;
  bool ascii_ = true;
};

}  // namespace

std::optional<std::vector<json>> top_level_members(std::string_view text, const std::vector<std::string_view>& keys) {
  Scan scan(text, keys);
  if (scan.whole()) {
    std::vector<json> members;
    for (const std::string_view found : scan.found()) {
      if (found.empty()) {
        members.emplace_back(nullptr);
        continue;
      }
      json member = json::parse(found, nullptr, /*allow_exceptions=*/false);
      if (member.is_discarded()) break;  // never for a scanned value; parse all below
      members.push_back(std::move(member));
    }
    if (members.size() == keys.size()) return members;
  }
  auto value = parse_json_text(text);
  if (!value) return std::nullopt;
  std::vector<json> members;
  for (const std::string_view key : keys) {
    const auto it = value->is_object() ? value->find(key) : value->end();
    members.push_back(value->is_object() && it != value->end() ? *it : json(nullptr));
  }
  return members;
}

}  // namespace velmora
