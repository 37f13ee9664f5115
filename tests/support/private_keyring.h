#pragma once
// A Secret Service of its own for one test: a private session bus with an
// unlocked gnome-keyring in a temporary folder, so tests that touch the one
// refresh-token item never meet each other (or a developer's own keyring).
// Children started with env() talk to it; both daemons end with the object.
//
// Or, as a stuck keyring daemon would be, one that takes the name
// org.freedesktop.secrets on the private bus and never answers a call: each
// call then waits for D-Bus's own time-out (25 s).

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace velmora::testing {

enum class SecretService { answers, silent };

class PrivateKeyring {
 public:
  explicit PrivateKeyring(SecretService kind = SecretService::answers);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  bool ready() const { return ready_; }
  const std::string& bus_address() const { return address_; }
  // "DBUS_SESSION_BUS_ADDRESS=..." and the keyring's runtime folder.
  std::vector<std::string> env() const;

  // secret-tool against this keyring: the stored secret, or none.
  std::optional<std::string> lookup(const std::string& service, const std::string& account) const;
  bool store(const std::string& service, const std::string& account, const std::string& secret) const;

 private:
  TempDir dir_;
  platform::Child bus_;
  platform::Child keyring_;
  void* silent_owner_ = nullptr;  // the silent one's bus connection
  std::string address_;
  bool ready_ = false;
};

}  // namespace velmora::testing
