// The table of every command the page can call, in registration order.
// Arguments are listed in decoding order, injected values in their place.

#include "app/commands.h"

#include "account/account_commands.h"
#include "engine/engine_commands.h"
#include "live/live_commands.h"
#include "shell/dispatch.h"
#include "shell/shell_commands.h"
#include "studio/studio_commands.h"
#include "update/update_commands.h"

namespace velmora {

namespace {

constexpr ArgSpec text(std::string_view key) { return {key, Arg::Text}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, Arg::Boolean}; }
constexpr ArgSpec value(std::string_view key) { return {key, Arg::Value}; }
constexpr ArgSpec optional_text(std::string_view key) { return {key, Arg::OptionalText}; }
constexpr ArgSpec optional_value(std::string_view key) { return {key, Arg::OptionalValue}; }
constexpr ArgSpec kApp{"", Arg::App};
constexpr ArgSpec kAssistant{"", Arg::State};
constexpr ArgSpec kWindow{"", Arg::Window};

constexpr Mode kMain = Mode::Main;
constexpr Mode kPool = Mode::Pool;
constexpr Mode kAsync = Mode::Async;

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const auto* table = new std::vector<CommandSpec>{
      {"load_studio", kMain, {}},
      {"save_profile", kMain, {value("profile")}},
      {"save_devices", kMain, {value("devices")}},
      {"set_enhance", kMain, {boolean("enabled")}},
      {"count_audio", kPool, {text("path")}},
      {"detect_sample_banks", kPool, {}},
      {"ableton_status", kPool, {}},
      {"has_account", kMain, {}},
      {"sign_in", kPool, {text("email"), text("password")}},
      {"sign_in_google", kMain, {kApp}},
      {"sign_out", kMain, {kAssistant}},
      {"account_overview", kPool, {}},
      {"request_password_reset", kPool, {text("email")}},
      {"engine_status", kMain, {}},
      {"scan_plugins", kPool, {}},
      {"sample_index_info", kPool, {}},
      {"index_samples", kPool, {}},
      {"report_problem", kPool, {kApp, text("message"), boolean("details"), optional_value("excerpt")}},
      {"delete_account", kMain, {kAssistant, optional_text("reason"), optional_text("comment")}},
      {"undo_last_turn", kMain, {kAssistant}},
      {"set_appearance", kMain, {text("mode"), kWindow}},
      {"change_password", kPool, {text("newPassword")}},
      {"whoami", kPool, {}},
      {"list_chats", kMain, {}},
      {"save_chat", kMain, {text("id"), text("title"), text("startedAt"), value("messages")}},
      {"load_chat", kMain, {text("id")}},
      {"delete_chat", kMain, {text("id")}},
      {"store_session", kMain, {text("refreshToken")}},
      {"open_external", kMain, {kApp, text("url")}},
      {"set_new_password", kMain, {text("accessToken"), text("newPassword")}},
      {"set_password_with_code", kPool, {text("email"), text("code"), text("newPassword")}},
      {"account_status", kPool, {text("email")}},
      {"remove_from_computer", kMain, {kApp, kAssistant}},
      {"install_update", kAsync, {kApp}},
      {"check_update", kAsync, {kApp}},
      {"chat_send", kMain, {text("text"), kApp, kAssistant}},
      {"chat_reset", kMain, {kApp, kAssistant}},
      {"chat_stop", kMain, {kApp, kAssistant}},
      {"chat_warmup", kMain, {kApp, kAssistant}},
      {"chat_context", kMain, {value("context"), kApp, kAssistant}},
      {"chat_history", kPool, {}},
      {"chat_append", kPool, {text("role"), text("text")}},
      {"chat_remember", kPool, {text("note")}},
      {"chat_forget_thread", kPool, {}},
      {"set_always_on_top", kMain, {boolean("on"), kWindow}},
      {"snapshot_now", kPool, {text("reason")}},
      {"save_and_snapshot", kPool, {text("reason"), kWindow}},
      {"list_snapshots", kPool, {}},
      {"restore_snapshot", kPool, {text("file")}},
      {"jump_to_snapshot", kPool, {text("file"), kWindow}},
      {"snapshot_projects", kPool, {}},
      {"delete_snapshot", kPool, {text("file")}},
      {"delete_project_snapshots", kPool, {text("name")}},
  };
  return *table;
}

void register_all_commands() {
  register_shell_commands();
  register_account_commands();
  register_engine_commands();
  register_live_commands();
  register_studio_commands();
  register_update_commands();
}

}  // namespace velmora
