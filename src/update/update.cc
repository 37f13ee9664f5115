/*
 * Turns the settings into an UpdateService value, asks the endpoint whether a newer version
 * exists, and installs a release by swapping folders. Control runs from update_service to
 * check_for_update, whose Release is then given to install_release. That one works in a scratch
 * folder beside the installation: it downloads, verifies and unpacks, looks for the program, and
 * exchanges the folders last. The installation stays untouched until that exchange, so a failure
 * before it leaves the old program in place. The functions keep no state here between calls; what
 * they need travels in the service value.
 */
#include "update/update.h"

#include <functional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/download.h"
#include "platform/install_files.h"
#include "platform/process.h"
#include "platform/program.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "shell/settings.h"
#include "update/archive.h"
#include "update/version.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::size_t kMaxManifestBytes = 1u << 20;
// 512 << 20 is 536870912 bytes, and it bounds the compressed download; what that inflates to has
// its own bound, kMaxUnpackedBytes.
constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;
constexpr std::chrono::minutes kPackageLimit{30};

// The processor's name in a package's key, as release manifests spell it.
constexpr const char* kPackageMachine =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i686";
#elif defined(__arm__)
    "armv7";
#else
    "unknown";
#endif

// The pointer leads into object, so it is good only while that JSON value lives unchanged. Null
// stands both for a missing key and for a value that is not a string.
const std::string* text_at(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A scratch folder beside the installation, named for its process and
// locked while its install runs; what a killed process leaves is swept by
// the next run.
constexpr std::string_view kScratchPrefix = ".velmora-update-";

Error not_writable(const fs::path& installation) {
  return fail("Cannot install the update: the installation folder " + installation.string() + " is not writable.");
}

// The swap renames in the folder that holds the installation.
Error parent_not_writable(const fs::path& parent) {
  return fail("Cannot install the update: the folder " + parent.string() +
              " that holds the installation is not writable; the update needs to write there.");
}

// Reads the package file in pieces, each also handed to `seen`.
ArchiveSource file_source(int file, std::function<void(std::string_view)> seen) {
  // Holds the descriptor's number without owning it, so the file must stay open as long as the
  // source is used. The view given to seen covers the caller's buffer and is good only during that
  // call; at the end of the file it is empty.
  return [file, seen = std::move(seen)](char* into, std::size_t size) -> Result<std::size_t> {
    auto n = platform::read_some(file, into, size);
    if (!n) return fail("Could not read the download: " + n.error());
    if (seen) seen(std::string_view(into, *n));
    return *n;
  };
}

// The whole file, each piece handed to `seen`.
Status read_through(int file, const std::function<void(std::string_view)>& seen) {
  char buffer[1 << 16];
  // The source keeps a copy of seen. The callers' lambdas capture by reference, so the copy still
  // fills their own string or hash.
  const ArchiveSource source = file_source(file, seen);
  while (true) {
    auto n = source(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return ok_status();
  }
}

// The manifest is not signed, so the signed comment names the version it was
// made for; an older package offered under a newer version is refused.
bool names_version(const std::string& trusted_comment, const std::string& version) {
  // One leading v or V is dropped on both sides: release "v1.4.0" matches the word
  // "version:1.4.0", and the reverse. Nothing else is normalised, so "1.4" does not match "1.4.0".
  auto bare = [](std::string_view v) { return (!v.empty() && (v[0] == 'v' || v[0] == 'V')) ? v.substr(1) : v; };
  const std::string wanted = "version:" + std::string(bare(version));
  std::size_t start = 0;
  while (start < trusted_comment.size()) {
    auto end = trusted_comment.find_first_of(" \t", start);
    if (end == std::string::npos) end = trusted_comment.size();
    // Whole words are compared, so "version:1.4.01" does not pass for 1.4.0. Two separators in a
    // row give an empty word, which matches nothing.
    std::string_view word(trusted_comment.data() + start, end - start);
    if (word.substr(0, 8) == "version:" && "version:" + std::string(bare(word.substr(8))) == wanted) return true;
    start = end + 1;
  }
  return false;
}

Result<platform::MinisignSignature> release_signature(const Release& release) {
  auto minisig = platform::decode_base64(release.signature);
  if (!minisig) return fail("The update signature is not a valid minisign signature.");
  return platform::parse_minisign_signature(*minisig);
}

Status check_version(const platform::MinisignSignature& signature, const Release& release) {
  if (!names_version(signature.trusted_comment, release.version)) {
    return fail("The update's signature is not for version " + release.version + ".");
  }
  return ok_status();
}

// Verifies the downloaded package, then unpacks it into fresh. A prehashed
// signature is checked in pieces and the bytes unpacked are hashed again, so
// the bytes verified are the bytes unpacked without holding the package; a
// legacy one signs the whole bytes, which are then held once.
Status verify_and_unpack(const UpdateService& service, const Release& release, const fs::path& package,
                         const fs::path& fresh) {
  auto signature = release_signature(release);
  if (!signature) return fail(signature.error());
  auto file = platform::open_for_reading(package);
  if (!file) return fail("Could not read the download: " + file.error());
  // The signature's kind decides how often the file is read: once into memory for a legacy one,
  // twice in pieces for a prehashed one.
  if (!signature->prehashed) {
    std::string bytes;
    if (Status read = read_through(file->get(), [&bytes](std::string_view piece) { bytes.append(piece); }); !read) {
      return read;
    }
    if (Status verified = platform::verify_minisign(service.key, *signature, bytes); !verified) return verified;
    // Checked only after the signature has verified, because the comment's word counts for nothing
    // before that.
    if (Status named = check_version(*signature, release); !named) return named;
    return unpack_package(bytes, fresh);
  }
  platform::MinisignPrehash first;
  if (Status read = read_through(file->get(), [&first](std::string_view piece) { first.add(piece); }); !read) {
    return read;
  }
  const platform::MinisignDigest verified_digest = first.digest();
  if (Status verified = platform::verify_minisign_digest(service.key, *signature, verified_digest); !verified) {
    return verified;
  }
  if (Status named = check_version(*signature, release); !named) return named;
  // The first pass left the file at its end; without the rewind the unpacker would read 0 bytes at
  // once.
  if (Status rewound = platform::rewind(*file); !rewound)
    return fail("Could not read the download: " + rewound.error());
  platform::MinisignPrehash second;
  const ArchiveSource source = file_source(file->get(), [&second](std::string_view bytes) { second.add(bytes); });
  // Files are written to fresh before the second digest is compared. A mismatch therefore leaves
  // them there, and the caller must not use fresh unless this function succeeds.
  if (Status unpacked = unpack_package(source, fresh); !unpacked) return unpacked;
  // The unpacker reads its input to the end, so the digest covers the file.
  if (second.digest() != verified_digest) return fail("The update package does not match its signature.");
  return ok_status();
}

}  // namespace

Result<UpdateService> update_service(const std::string& current_version) {
  const Settings& s = settings();
  if (s.update_endpoint.empty()) return fail("The update service is not set up: no endpoint is configured.");
  if (s.update_pubkey.empty()) return fail("The update service is not set up: no public key is configured.");
  auto key = platform::parse_minisign_key(s.update_pubkey);
  if (!key) return fail("The update service is not set up: " + key.error());
  // Refused here as a setup failure, since read_manifest answers "no update" when the running
  // version does not parse.
  if (!parse_semantic_version(current_version)) {
    return fail("The update service is not set up: the running version is not a semantic version.");
  }
  UpdateService service;
  service.endpoint = s.update_endpoint;
  service.key = *key;
  service.current_version = current_version;
  service.platform_key = package_key(platform::kSystem);
  service.installation = installation_dir();
  service.program_name = platform::running_program_name();  // read before anything is swapped
  service.ca_file = s.ca_file;
  return service;
}

// The machine half is fixed when the program is built, so a build for x86_64 asks for x86_64
// packages wherever it runs.
std::string package_key(platform::System system) {
  return std::string(platform::traits_of(system).update_system) + "-" + kPackageMachine;
}

Result<UpdateCheck> read_manifest(const UpdateService& service, const std::string& text) {
  auto parsed = parse_json_text(text);
  if (!parsed || !parsed->is_object()) return fail("The release manifest is not a JSON object.");
  const json& manifest = *parsed;
  const std::string* version = text_at(manifest, "version");
  // "name" is used also when "version" is present but not a string, as text_at gives null for
  // both.
  if (!version) version = text_at(manifest, "name");
  if (!version) return fail("The release manifest has no version.");
  auto offered = parse_semantic_version(*version);
  if (!offered) return fail("The release manifest's version is not a semantic version: " + *version);
  const auto running = parse_semantic_version(service.current_version);
  // An equal version compares as 0 and an older one below 0, so running 1.4.0 with 1.4.0 or 1.3.9
  // offered is no update. Returning here also means that a missing package matters only for a
  // newer version.
  if (!running || compare_versions(*offered, *running) <= 0) return UpdateCheck{};

  const json* entry = &manifest;
  // Once "platforms" is present, the top-level "url" and "signature" are no longer considered. If
  // it is not an object, or has no object under this platform's key, entry becomes null and the
  // lookup fails below.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    auto it = platforms->is_object() ? platforms->find(service.platform_key) : platforms->end();
    entry = it != platforms->end() && it->is_object() ? &*it : nullptr;
  }
  const std::string* url = entry ? text_at(*entry, "url") : nullptr;
  const std::string* signature = entry ? text_at(*entry, "signature") : nullptr;
  if (!url || !signature) return fail("The release manifest has no package for " + service.platform_key + ".");
  UpdateCheck check;
  check.outcome = UpdateCheck::Outcome::available;
  check.release.version = *version;
  check.release.url = *url;
  check.release.signature = *signature;
  if (const auto* notes = text_at(manifest, "notes")) check.release.notes = *notes;
  if (const auto* date = text_at(manifest, "pub_date")) check.release.pub_date = *date;
  return check;
}

Result<UpdateCheck> check_for_update(const UpdateService& service) {
  platform::DownloadRequest request;
  request.url = service.endpoint;
  request.total_limit = service.manifest_limit;
  request.max_bytes = kMaxManifestBytes;
  request.ca_file = service.ca_file;
  auto reply = platform::download(request);
  if (!reply) return fail(reply.error());
  // 204 also lies within 200 to 299, so it is tested first; otherwise its reply would go to
  // read_manifest as if it held a manifest.
  if (reply->status == 204) return UpdateCheck{};
  if (reply->status < 200 || reply->status > 299) return UpdateCheck{UpdateCheck::Outcome::no_manifest, {}};
  return read_manifest(service, reply->body);
}

// Built from names fixed when the service was made, so it can be asked after the swap, when the
// same path leads to the new program.
fs::path restart_program(const UpdateService& service) { return service.installation / service.program_name; }

void sweep_update_leftovers(const UpdateService& service) {
  std::error_code ec;
  // Links are resolved as in install_release, so both look for scratch folders in the same parent.
  // An installation that cannot be resolved is left alone.
  const fs::path installation = fs::canonical(service.installation, ec);
  if (!ec) (void)platform::sweep_scratch_folders(installation.parent_path(), kScratchPrefix);
}

Status install_release(const UpdateService& service, const Release& release) {
  std::error_code ec;
  // With links resolved, parent is the folder that really holds the installation, and the swap
  // renames the folder itself rather than a link to it.
  const fs::path installation = fs::canonical(service.installation, ec);
  if (ec || !fs::is_directory(installation, ec)) {
    return fail("Cannot install the update: the installation folder " + service.installation.string() +
                " does not exist.");
  }
  const fs::path parent = installation.parent_path();
  if (!platform::may_write_in(parent)) return parent_not_writable(parent);
  if (!platform::may_write_in(installation)) return not_writable(installation);

  // Leftovers go before a new scratch folder is made; a folder still in use by another install
  // stops this one before it downloads.
  if (platform::sweep_scratch_folders(parent, kScratchPrefix).running_elsewhere > 0) return fail(kInstallRunning);
  // A private folder beside the installation, on the same file system, so
  // that the swap is a rename.
  auto made = platform::make_scratch_folder(parent, kScratchPrefix);
  if (!made) return fail("Could not install the update: " + made.error());
  if (!*made) return parent_not_writable(parent);
  // Only a reference: made owns the scratch folder and must live until the swap is done.
  const platform::ScratchFolder& scratch = **made;

  platform::DownloadRequest request;
  request.url = release.url;
  request.total_limit = kPackageLimit;
  request.max_bytes = kMaxPackageBytes;
  request.file = scratch.path() / "package.tar.gz";
  request.ca_file = service.ca_file;
  auto reply = platform::download(request);
  if (!reply) return fail(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return fail("Download request failed with status: " + std::to_string(reply->status));
  }

  const fs::path fresh = scratch.path() / "new";
  if (Status made_fresh = platform::make_private_folder(fresh); !made_fresh) {
    return fail("Could not install the update: " + made_fresh.error());
  }
  if (Status unpacked = verify_and_unpack(service, release, *request.file, fresh); !unpacked) return unpacked;
  // Tested before the swap, since restart_program will name this very file. The empty name is
  // ruled out first, because fresh joined with it would name the folder itself.
  if (service.program_name.empty() || !platform::is_owner_executable(fresh / service.program_name)) {
    return fail("The update package holds no program named " + service.program_name + ".");
  }
  // The old installation ends up in the scratch folder and goes with it.
  if (Status swapped = platform::exchange_folders(fresh, installation, scratch.path() / "previous"); !swapped) {
    return fail("Could not install the update: " + swapped.error());
  }
  return ok_status();
}

}  // namespace velmora
