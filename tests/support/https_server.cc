#include "support/https_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/process.h"

extern char** environ;

namespace velmora::testing {

namespace {

void run_openssl(const std::filesystem::path& dir, std::vector<std::string> arguments) {
  platform::Command command;
  command.program = "openssl";
  command.arguments = std::move(arguments);
  command.working_dir = dir;
  command.err = platform::Stream::to_pipe();
  auto done = platform::run_to_completion(command);
  if (!done || !done->status.success()) {
    throw std::runtime_error("openssl failed: " + (done ? done->err : done.error()));
  }
}

}  // namespace

HttpsServer::HttpsServer() {
  const auto& d = dir_.path();
  std::filesystem::create_directories(d / "www");
  // The signing step below reads this file. The address has to be an IP entry here, because
  // clients check an IP host against subjectAltName.
  write_file(d / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run_openssl(d, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Velmora Test CA", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run_openssl(d, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
                  "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
  run_openssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                  "server.pem", "-days", "2", "-extfile", "server.ext"});

  int in[2], out[2];
  // O_CLOEXEC keeps the parent's ends out of the child; the dup2 copies on 0 and 1 lose the flag
  // and stay open. A child that inherited in[1] would never see its own input end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args{"python3", VELMORA_SOURCE_DIR "/tests/support/https_server.py", (d / "www").string(),
                                (d / "server.pem").string(), (d / "server.key").string()};
  // These pointers lead into the strings of args, so args must not change before the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start python3");
  }
  // A loaded machine may take long to start python3.
  auto line = read_line_from(out[0], 60000);
  ::close(out[0]);
  // A constructor that throws gets no destructor call, so the child is killed and reaped here.
  if (!line) {
    ::close(in_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the HTTPS server did not start");
  }
  port_ = std::stoi(*line);
}

HttpsServer::~HttpsServer() {
  if (in_ >= 0) ::close(in_);
  // kill() with -1, the initial value of pid_, would signal every process it may reach.
  if (pid_ > 0) {
    // Its standard input has closed; a stalled handler must not hold it.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::put(const std::string& name, const std::string& bytes) {
  write_file(dir_.path() / "www" / name, bytes);
}

void HttpsServer::routes(const nlohmann::json& table) { write_file(dir_.path() / "www" / "routes.json", table.dump()); }

}  // namespace velmora::testing
