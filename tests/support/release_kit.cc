/*
 * Runs minisign and python3 as child processes to make keys, signatures and archives, and hands
 * the results back as strings. The constructor creates the key pair that sign() and
 * public_key_setting() use later. package() keeps what it has built and goes through packages(),
 * which makes any number of archives in one python3 run. Work files have fixed names in the kit's
 * folder, so calls on one kit must not overlap. A tool that fails makes run() throw with its error
 * output.
 */
#include "support/release_kit.h"

#include <stdexcept>

#include "platform/process.h"

namespace velmora::testing {

namespace {

std::string run(const std::string& program, std::vector<std::string> arguments, const std::string& input = {}) {
  platform::Command command;
  command.program = program;
  command.arguments = std::move(arguments);
  command.in = platform::Stream::to_pipe();
  command.out = platform::Stream::to_pipe();
  command.err = platform::Stream::to_pipe();
  auto done = platform::run_to_completion(command, input);
  if (!done || !done->status.success()) {
    throw std::runtime_error(program + " failed: " + (done ? done->err : done.error()));
  }
  return done->out;
}

// Reads a list of member lists as JSON and writes archive number i to the given path with i
// appended. Zeros makes the padding as tarfile reads it, so a huge member is never whole in
// memory: with data "abc" and 5 zeros, read(6) returns "abc" and 3 zero bytes and leaves 2.
// info.size must equal the bytes Zeros can deliver, or tarfile fails.
constexpr const char* kTarScript = R"(
import io, json, sys, tarfile
class Zeros(io.RawIOBase):
    def __init__(self, data, zeros):
        self.data, self.left = data, zeros
    def read(self, n):
        out, self.data = self.data[:n], self.data[n:]
        zeros = min(n - len(out), self.left)
        self.left -= zeros
        return out + bytes(zeros)
for index, members in enumerate(json.load(sys.stdin)):
  with tarfile.open(sys.argv[1] + str(index), "w:gz", format=tarfile.GNU_FORMAT) as tar:
    for m in members:
        info = tarfile.TarInfo(m["name"])
        info.mode = m["mode"]
        data = m["data"].encode()
        kinds = {"dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE}
        if m["type"] == "file":
            info.size = len(data) + m["zeros"]
            tar.addfile(info, Zeros(data, m["zeros"]))
        else:
            info.type = kinds[m["type"]]
            info.linkname = m["data"] if m["type"] in ("symlink", "hardlink") else ""
            tar.addfile(info)
)";

}  // namespace

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte from 0x80 up would otherwise spill sign bits
    // over its neighbours. "Man" gives 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 become
    // "TWFu".
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  // One byte left over gives two characters and "==" ("M" becomes "TQ=="), two give three and "="
  // ("Ma" becomes "TWE="). Empty input matches neither branch.
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(n >> shift) & 63];
    out += "=";
  }
  return out;
}

ReleaseKit::ReleaseKit() {
  // -W leaves the secret key without a password, so signing never stops to ask for one.
  run("minisign", {"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
}

std::string ReleaseKit::public_key_setting() const { return base64(read_file(dir_ / "key.pub")); }

std::string ReleaseKit::sign(const std::string& bytes, const std::string& trusted_comment, bool legacy) const {
  const auto file = dir_ / "payload";
  const auto signature = dir_ / "payload.minisig";
  write_file(file, bytes);
  // With the old signature gone, the text read below can only come from this run.
  std::filesystem::remove(signature);
  std::vector<std::string> arguments{
      "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(), "-x", signature.string(), "-t", trusted_comment};
  if (legacy) arguments.push_back("-l");
  run("minisign", arguments);
  return read_file(signature);
}

std::string ReleaseKit::package(const std::vector<ArchiveMember>& members) const {
  nlohmann::json key = nlohmann::json::array();
  // The key must hold every field of a member, or lists that differ only in the omitted one would
  // share an archive.
  for (const auto& m : members) key.push_back({m.name, m.type, m.data, m.mode, m.zeros});
  auto& built = built_[key.dump()];
  // Empty means not built yet, as a gzip file always has a header. If packages() throws, the entry
  // stays empty and the next call tries again.
  if (built.empty()) built = packages({members})[0];
  return built;
}

std::vector<std::string> ReleaseKit::packages(const std::vector<std::vector<ArchiveMember>>& lists) const {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& members : lists) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : members) {
      // The script looks these keys up by name, so both sides must change together.
      list.push_back({{"name", m.name}, {"type", m.type}, {"data", m.data}, {"mode", m.mode}, {"zeros", m.zeros}});
    }
    all.push_back(list);
  }
  const auto out = dir_ / "package.tar.gz.";
  // dump() throws on strings that are not valid UTF-8, so a member's data can't be arbitrary
  // bytes.
  run("python3", {"-c", kTarScript, out.string()}, all.dump());
  std::vector<std::string> archives;
  for (std::size_t i = 0; i < lists.size(); ++i) archives.push_back(read_file(out.string() + std::to_string(i)));
  return archives;
}

}  // namespace velmora::testing
