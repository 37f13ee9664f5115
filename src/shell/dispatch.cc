#include "shell/dispatch.h"

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "shell/main_loop.h"

namespace velmora {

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

  auto decoded = decode_arguments(entry.spec.name, entry.spec.args, call.payload);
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
