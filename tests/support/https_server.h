#pragma once
// A local HTTPS server for the self-update tests (tests/support/
// https_server.py under python3), with a test CA made by openssl: serves the
// files of a folder, and routes.json there can change a path's answer
// (status, body, a delay before the answer, or a stall). Ends with this
// object.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace velmora::testing {

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://127.0.0.1:<port><path>".
  std::string url(const std::string& path) const;
  // The test CA's certificate, for the driver's --ca.
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  // A file served at /<name>.
  void put(const std::string& name, const std::string& bytes);
  // Replaces every route:
  // {"/path": {"status": n, "body": "...", "delay": seconds, "stall": true}}.
  void routes(const nlohmann::json& table);

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int in_ = -1;
  int port_ = 0;
};

}  // namespace velmora::testing
