/*
 * Starts a private session bus and has org.freedesktop.secrets owned on it, either by
 * gnome-keyring-daemon or by a connection that drops incoming calls. The bus comes first, since
 * the address it prints is what everything else connects to. A step that fails in the constructor
 * doesn't throw but leaves ready_ false, so a test has to check ready() before relying on the
 * rest. lookup() and store() run secret-tool against the same address.
 */
#include "support/private_keyring.h"

#include <gio/gio.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace velmora::testing {

namespace {

// A client connection to the bus at address; none when it cannot be made.
GDBusConnection* connect_to_bus(const std::string& address) {
  GError* error = nullptr;
  // The message bus flag makes GDBus send the initial Hello, without which the bus accepts no
  // other calls from the connection.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  return connection;
}

// Asks the bus daemon, not the owner of the name, so it also works for an owner that never
// answers. A failed connection, an error or a reply later than 2 seconds all count as not owned.
bool secrets_owned(const std::string& address) {
  GDBusConnection* connection = connect_to_bus(address);
  if (!connection) return false;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return owned;
}

// Method calls are dropped before GDBus could answer them (with an error for
// an object nobody registered); replies and signals from the bus pass.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // A filter owns the message it is given: it must return it or release it, and returning null
  // drops it. Testing incoming lets this connection's own calls out.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

// A connection that owns org.freedesktop.secrets and answers nothing; none
// when the name could not be taken.
GDBusConnection* own_secrets_silently(const std::string& address) {
  GDBusConnection* connection = connect_to_bus(address);
  if (!connection) return nullptr;
  GError* error = nullptr;
  // Without the flag, a name already taken would put this connection in a queue for it. With it
  // the bus refuses at once, and any result but 1 is a failure; a failed call leaves result at 0
  // and ends the same way.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  if (result != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return nullptr;
  }
  // The bus takes the name back when the connection closes, so the caller must keep the returned
  // connection open.
  g_dbus_connection_add_filter(connection, drop_calls, nullptr, nullptr);
  return connection;
}

}  // namespace

PrivateKeyring::PrivateKeyring(SecretService kind) {
  const auto home = dir_ / "home";
  const auto run = dir_ / "run";
  std::filesystem::create_directories(home);
  // The runtime folder has to be open to its owner only, hence the mode 0700 set next.
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0700);

  platform::Command bus;
  bus.program = "dbus-daemon";
  // --nofork keeps the daemon in the spawned process, so that bus_.kill() reaches it.
  // --print-address=1 writes the address to standard output, the pipe read below.
  bus.arguments = {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + (dir_ / "bus").string(),
                   "--print-address=1"};
  bus.out = platform::Stream::to_pipe();
  auto started = platform::spawn(bus);
  if (!started) return;
  bus_ = std::move(started.value());
  auto address = read_line_from(bus_.out.get(), 10000);
  if (!address) return;
  address_ = *address;

  if (kind == SecretService::silent) {
    silent_owner_ = own_secrets_silently(address_);
    ready_ = silent_owner_ != nullptr && secrets_owned(address_);
    return;
  }

  platform::Command keyring;
  keyring.program = "gnome-keyring-daemon";
  // --unlock takes the keyring's password from standard input, and --foreground keeps the daemon
  // in the process that keyring_ stands for.
  keyring.arguments = {"--foreground", "--unlock", "--components=secrets"};
  keyring.environment.set("DBUS_SESSION_BUS_ADDRESS", address_);
  keyring.environment.set("HOME", home.string());
  keyring.environment.set("XDG_RUNTIME_DIR", run.string());
  keyring.environment.remove("DISPLAY");
  keyring.in = platform::Stream::to_pipe();
  auto daemon = platform::spawn(keyring);
  if (!daemon) return;
  keyring_ = std::move(daemon.value());
  (void)platform::write_all(keyring_.in.get(), "test-keyring");
  // The password ends at end of file, so the daemon goes on only once this pipe is closed.
  keyring_.in.reset();

  // The name appears some time after the daemon starts. 200 tries with 50 ms between them give it
  // about 10 seconds, plus the time the probes take; after that ready_ stays false.
  for (int i = 0; i < 200 && !ready_; ++i) {
    ready_ = secrets_owned(address_);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Clients go before the bus they are connected to. The pid tests skip daemons that were never
// started because the constructor returned early.
PrivateKeyring::~PrivateKeyring() {
  if (auto* owner = static_cast<GDBusConnection*>(silent_owner_)) {
    g_dbus_connection_close_sync(owner, nullptr, nullptr);
    g_object_unref(owner);
  }
  if (keyring_.pid() > 0) keyring_.kill();
  if (bus_.pid() > 0) bus_.kill();
}

std::vector<std::string> PrivateKeyring::env() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_RUNTIME_DIR=" + (dir_ / "run").string()};
}

// None stands both for a missing item and for a secret-tool that could not run. The output is
// returned untrimmed.
std::optional<std::string> PrivateKeyring::lookup(const std::string& service, const std::string& account) const {
  platform::Command command;
  command.program = "secret-tool";
  command.arguments = {"lookup", "service", service, "account", account};
  command.environment.set("DBUS_SESSION_BUS_ADDRESS", address_);
  command.out = platform::Stream::to_pipe();
  auto done = platform::run_to_completion(command);
  if (!done || !done->status.success()) return std::nullopt;
  return done->out;
}

// The secret goes through standard input, which is where secret-tool reads it. The attribute names
// must match those in lookup(), or the item will not be found again.
bool PrivateKeyring::store(const std::string& service, const std::string& account, const std::string& secret) const {
  platform::Command command;
  command.program = "secret-tool";
  command.arguments = {"store", "--label=test", "service", service, "account", account};
  command.environment.set("DBUS_SESSION_BUS_ADDRESS", address_);
  command.in = platform::Stream::to_pipe();
  auto done = platform::run_to_completion(command, secret);
  return done && done->status.success();
}

}  // namespace velmora::testing
