#include "shell/dispatch.h"

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "shell/json_files.h"
#include "shell/main_loop.h"

namespace velmora {

// ---- Args -------------------------------------------------------------------

void Args::add(std::string_view key, std::optional<json> value) { values_.emplace_back(key, std::move(value)); }

const std::optional<json>& Args::listed(std::string_view key) const {
  for (const auto& [name, value] : values_) {
    if (name == key) return value;
  }
  throw std::logic_error("the command has no argument `" + std::string(key) + "`");
}

const json& Args::given(std::string_view key) const {
  const auto& value = listed(key);
  if (!value) throw std::logic_error("the optional argument `" + std::string(key) + "` was not given");
  return *value;
}

const std::string& Args::text(std::string_view key) const { return given(key).get_ref<const std::string&>(); }

bool Args::boolean(std::string_view key) const { return given(key).get<bool>(); }

const json& Args::value(std::string_view key) const { return given(key); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const auto& value = listed(key);
  if (!value) return std::nullopt;
  return value->get<std::string>();
}

std::optional<json> Args::optional_value(std::string_view key) const { return listed(key); }

// ---- decoding ---------------------------------------------------------------

namespace {

// What was found, in the wording the page has always received.
std::string describe_unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + compact_json(value) + "`";
    case json::value_t::number_float:
      return "floating point `" + compact_json(value) + "`";
    case json::value_t::string:
      return "string " + compact_json(value);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

std::string invalid_args(const CommandSpec& spec, std::string_view key, const std::string& reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(spec.name).append("`: ").append(reason);
  return text;
}

std::string mismatch(const json& found, const char* expected) {
  return "invalid type: " + describe_unexpected(found) + ", expected " + expected;
}

}  // namespace

Result<Args> decode_arguments(const CommandSpec& spec, const Payload& payload) {
  Args args;
  for (const ArgSpec& arg : spec.args) {
    if (payload.raw_bytes) {
      std::string reason = "command ";
      reason.append(spec.name).append(" expected a value for key ").append(arg.key);
      reason.append(" but the IPC call used a bytes payload");
      return fail(invalid_args(spec, arg.key, reason));
    }
    const json* found = nullptr;
    if (payload.args.is_object()) {
      auto it = payload.args.find(arg.key);
      if (it != payload.args.end()) found = &*it;
    }
    const bool optional = arg.type == Arg::OptionalText || arg.type == Arg::OptionalValue;
    if (found == nullptr || (optional && found->is_null())) {
      if (optional) {
        args.add(arg.key, std::nullopt);
        continue;
      }
      std::string reason = "command ";
      reason.append(spec.name).append(" missing required key ").append(arg.key);
      return fail(invalid_args(spec, arg.key, reason));
    }
    if ((arg.type == Arg::Text || arg.type == Arg::OptionalText) && !found->is_string()) {
      return fail(invalid_args(spec, arg.key, mismatch(*found, "a string")));
    }
    if (arg.type == Arg::Boolean && !found->is_boolean()) {
      return fail(invalid_args(spec, arg.key, mismatch(*found, "a boolean")));
    }
    args.add(arg.key, *found);
  }
  return args;
}

// ---- the bound commands ------------------------------------------------------

namespace {

struct Entry {
  CommandSpec spec;
  Body body;
  Finish finish;         // a waiting main-mode command's steps after its body
  bool waits = false;    // the body runs off the main thread although the row is main
  Lane* lane = nullptr;  // where a waiting body runs in order; the pool when none
};

struct Registry {
  std::mutex lock;             // only start-up and tests bind; calls read
  std::vector<Entry> entries;  // in binding order
  std::unordered_map<std::string_view, std::size_t> by_name;
  std::vector<std::string> bound_twice;
};

Registry& registry() {
  static auto* instance = new Registry();
  return *instance;
}

std::string unexpected_failure(std::string_view name, const char* what) {
  std::string text = "Command ";
  text.append(name).append(" failed unexpectedly");
  if (what != nullptr && *what != '\0') text.append(": ").append(what);
  return text;
}

template <typename Step>
Result<json> guarded(const Call& call, Step&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    return fail(unexpected_failure(call.name, e.what()));
  } catch (...) {
    return fail(unexpected_failure(call.name, nullptr));
  }
}

Result<json> run_body(const Body& body, const Call& call) {
  return guarded(call, [&] { return body(call); });
}

// Gives the page exactly one answer even if a body's code path tried twice.
Responder once(Responder respond) {
  auto answered = std::make_shared<bool>(false);
  return [respond = std::move(respond), answered](Result<json> outcome) {
    if (*answered) return;
    *answered = true;
    if (respond) respond(std::move(outcome));
  };
}

}  // namespace

std::string not_found_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

namespace {

void bind_entry(CommandSpec spec, Body body, Finish finish, bool waits, Lane* lane = nullptr) {
  if (waits && spec.mode != Mode::Main) {
    throw std::logic_error("command " + std::string(spec.name) + " is not a main-thread command");
  }
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  Entry entry{std::move(spec), std::move(body), std::move(finish), waits, lane};
  auto it = r.by_name.find(entry.spec.name);
  if (it != r.by_name.end()) {
    r.bound_twice.emplace_back(entry.spec.name);
    r.entries[it->second] = std::move(entry);
    return;
  }
  r.by_name.emplace(entry.spec.name, r.entries.size());
  r.entries.push_back(std::move(entry));
}

}  // namespace

void bind_command(CommandSpec spec, Body body) { bind_entry(std::move(spec), std::move(body), nullptr, false); }

void bind_waiting_command(CommandSpec spec, Body body, Finish finish) {
  bind_entry(std::move(spec), std::move(body), std::move(finish), true);
}

void bind_waiting_command(CommandSpec spec, Lane& lane, Body body, Finish finish) {
  bind_entry(std::move(spec), std::move(body), std::move(finish), true, &lane);
}

std::vector<std::string> commands_bound_twice() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  return r.bound_twice;
}

void unbind_all_commands() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.entries.clear();
  r.by_name.clear();
  r.bound_twice.clear();
}

std::vector<CommandSpec> command_table() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::vector<CommandSpec> rows;
  rows.reserve(r.entries.size());
  for (const Entry& entry : r.entries) rows.push_back(entry.spec);
  return rows;
}

bool dispatch_command(CommandCall& call) {
  Registry& r = registry();
  auto it = r.by_name.find(call.name);
  if (it == r.by_name.end() || !r.entries[it->second].body) return false;
  const Entry& entry = r.entries[it->second];
  // The row's name is a literal, so the pool job may keep it past a rebinding.
  const std::string_view name = entry.spec.name;
  Responder respond = once(std::move(call.respond));

  auto decoded = decode_arguments(entry.spec, call.payload);
  if (!decoded) {
    respond(fail(decoded.error()));
    return true;
  }

  if (entry.spec.mode == Mode::Main && !entry.waits) {
    Call body_call{name, decoded.value(), the_app(), call.window};
    respond(run_body(entry.body, body_call));
    return true;
  }

  // Pool and waiting main-mode commands: the body's work runs off the main
  // thread and the answer is posted back when it ends, in whatever order the
  // work ends (on a lane: in call order); a waiting command's finish runs
  // just before it.
  auto args = std::make_shared<Args>(std::move(decoded).value());
  WindowRef window = call.window;
  auto job = [name, body = entry.body, finish = entry.finish, args, window, respond = std::move(respond)]() mutable {
    Call body_call{name, *args, the_app(), window};
    auto outcome = std::make_shared<Result<json>>(run_body(body, body_call));
    post_to_main([name, finish = std::move(finish), args, window, respond = std::move(respond), outcome] {
      if (finish) {
        Call finish_call{name, *args, the_app(), window};
        *outcome = guarded(finish_call, [&] { return finish(finish_call, std::move(*outcome)); });
      }
      respond(std::move(*outcome));
    });
  };
  if (entry.lane != nullptr) {
    run_in_lane(*entry.lane, std::move(job));
  } else {
    run_in_pool(std::move(job));
  }
  return true;
}

}  // namespace velmora
