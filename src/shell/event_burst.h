#pragma once
// The events of one burst, held as text in the host's own form and sent in
// one go: at the burst's end (the sink's burst_end), or before any answer,
// so the answer keeps its place after them. The window's bridge and the
// driver hold their bursts here. Not locked: the host keeps it as it keeps
// its own output (main thread, or under its output lock).

#include <string>
#include <string_view>

namespace velmora {

class EventBurst {
 public:
  // How the host writes a burst: `open`, then each event as `item_open`, the
  // event's name as JSON text, `between`, the payload's JSON text and
  // `item_close`, with `separator` between two events, then `close`.
  struct Form {
    std::string_view open, item_open, between, item_close, separator, close;
  };

  explicit EventBurst(Form form) : form_(form) {}

  // Adds one event; its payload is one JSON value as text.
  void hold(const std::string& event, std::string_view payload_text);

  // The burst's whole text, closed, and the next burst begins; empty when
  // nothing was held.
  std::string take();

  // Forgets what was held (events meant for a page that was left).
  void drop() { text_.clear(); }

 private:
  Form form_;
  std::string text_;
};

}  // namespace velmora
