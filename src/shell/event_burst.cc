/*
 * Builds a burst as one growing text; its being empty is what marks that no burst is open.
 */
#include "shell/event_burst.h"

#include "shell/json_files.h"

namespace velmora {

void EventBurst::hold(const std::string& event, std::string_view payload_text) {
  text_ += text_.empty() ? form_.open : form_.separator;
  text_ += form_.item_open;
  text_ += compact_json(json(event));
  text_ += form_.between;
  text_ += payload_text;
  text_ += form_.item_close;
}

std::string EventBurst::take() {
  if (text_.empty()) return {};
  std::string whole = std::move(text_);
  // A moved-from string's content is unspecified; the next hold writes the opening only if it is
  // empty.
  text_.clear();
  whole += form_.close;
  return whole;
}

}  // namespace velmora
