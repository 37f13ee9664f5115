#include "shell/json_salvage.h"

#include <string>

namespace velmora {

namespace {

using json = nlohmann::json;

// Notes the wanted scalar members of the top-level object and skips every
// other value; the parser it listens to keeps its own stack, not the
// program's, so depth costs nothing here.
class Members : public nlohmann::json_sax<json> {
 public:
  explicit Members(const std::vector<std::string_view>& keys) : keys_(keys), found_(keys.size()) {}

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool value) override { return scalar(json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(json(value)); }
  bool string(string_t& value) override { return scalar(json(std::move(value))); }
  bool binary(binary_t&) override { return scalar(std::nullopt); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    wanted_ = -1;
    if (depth_ != 1) return true;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) wanted_ = static_cast<int>(i);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::vector<std::optional<json>> take() { return std::move(found_); }

 private:
  bool scalar(std::optional<json> value) {
    if (depth_ == 1 && wanted_ >= 0 && !found_[static_cast<std::size_t>(wanted_)]) {
      found_[static_cast<std::size_t>(wanted_)] = std::move(value);
    }
    wanted_ = -1;
    return true;
  }
  bool open() {
    wanted_ = -1;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  const std::vector<std::string_view>& keys_;
  std::vector<std::optional<json>> found_;
  int depth_ = 0;
  int wanted_ = -1;
};

}  // namespace

std::vector<std::optional<json>> leading_members(std::string_view text, const std::vector<std::string_view>& keys,
                                                 std::size_t limit) {
  Members members(keys);
  std::string_view head = text.substr(0, limit);
  // A number the cut runs through would read as a shorter one.
  if (text.size() > limit) {
    while (!head.empty() && std::string_view("0123456789+-.eE").find(head.back()) != std::string_view::npos) {
      head.remove_suffix(1);
    }
  }
  try {
    (void)json::sax_parse(head.begin(), head.end(), &members);
  } catch (...) {
    // What was noted before the throw still stands.
  }
  return members.take();
}

}  // namespace velmora
