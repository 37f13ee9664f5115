#pragma once
// Releases for the self-update tests: a minisign key pair made with Debian's
// minisign, signatures made with it (prehashed, legacy, any trusted
// comment), and .tar.gz packages built from a list of members (hostile ones
// included), by python3's tarfile.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace velmora::testing {

struct ArchiveMember {
  std::string name;
  std::string type = "file";  // file, dir, symlink, hardlink, fifo
  std::string data;           // file: the bytes; links: the target
  int mode = 0644;
  // file: this many zero bytes follow the data (a large file without a
  // large string).
  unsigned long long zeros = 0;
};

class ReleaseKit {
 public:
  ReleaseKit();
  ReleaseKit(const ReleaseKit&) = delete;
  ReleaseKit& operator=(const ReleaseKit&) = delete;

  // Base64 of the whole two-line public key file (the settings' form).
  std::string public_key_setting() const;
  // The .minisig text for the bytes.
  std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const;
  // The gzip-compressed tar archive of the members, in order (built once
  // per list).
  std::string package(const std::vector<ArchiveMember>& members) const;
  // Several at once (python3 starts once).
  std::vector<std::string> packages(const std::vector<std::vector<ArchiveMember>>& lists) const;

 private:
  TempDir dir_;
  mutable std::map<std::string, std::string> built_;
};

std::string base64(const std::string& bytes);

}  // namespace velmora::testing
