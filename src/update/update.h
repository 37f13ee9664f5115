#pragma once
// The self-update service: reads the release manifest, compares versions,
// downloads the package named for this platform, verifies it with the
// configured minisign key and swaps it in place of the installation.
// Nothing about updates is stored between calls. Blocking; any thread but
// the main one.

#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/minisign.h"
#include "platform/system_features.h"

namespace velmora {

// The service's failure when the endpoint has no valid manifest.
inline constexpr const char* kNoValidManifest = "Could not fetch a valid release JSON from the remote";

// The answer to an install while another runs.
inline constexpr const char* kInstallRunning = "An update is already being installed.";

struct UpdateService {
  std::string endpoint;
  platform::MinisignKey key;
  std::string current_version;
  std::string platform_key;            // "linux-x86_64"
  std::filesystem::path installation;  // fixed when the service is made
  std::string program_name;            // the running executable's file name
  std::chrono::milliseconds manifest_limit{60000};
  std::string ca_file;  // extra certificates to trust (the settings')
};

// From the settings, the given running version and the installation folder.
// Fails with "The update service is not set up: <why>." when the endpoint or
// the public key is missing or not usable.
// The key of that system's package for this processor in a release
// manifest's "platforms": "linux-x86_64" on Linux, "darwin-aarch64" on a Mac
// of Apple's processors. Any thread.
std::string package_key(platform::System system);

Result<UpdateService> update_service(const std::string& current_version);

struct Release {
  std::string version;  // as the manifest gives it
  std::string url;
  std::string signature;  // Base64 of the .minisig text
  std::string notes;
  std::string pub_date;
};

struct UpdateCheck {
  enum class Outcome { available, none, no_manifest };
  Outcome outcome = Outcome::none;
  Release release;  // available only
};

// Fetches the manifest once. Status 204 is no update; any other status that
// is not 2xx is no valid manifest. Fails with the transport's text, or with
// "The release manifest is not a JSON object.", "The release manifest has no
// version.", "The release manifest's version is not a semantic version: <v>"
// or "The release manifest has no package for <platform>." (the last only
// for a newer version).
Result<UpdateCheck> check_for_update(const UpdateService& service);

// The manifest's text read as one (for tests of the format).
Result<UpdateCheck> read_manifest(const UpdateService& service, const std::string& text);

// Removes the scratch folders ".velmora-update-<pid>-XXXXXX" that installs
// left beside the installation when their process ended before cleaning up
// (killed, or the machine stopped). A folder whose install still runs, in
// this process or another, stays. Nothing is reported; a folder that cannot
// be removed now is tried again next time.
void sweep_update_leftovers(const UpdateService& service);

// Sweeps as above, then downloads the release's package into a private
// folder beside the installation, locked while this install runs, verifies
// its exact bytes (the signature, the key, and the
// word "version:<release version>" in the signed trusted comment), unpacks
// it there member by member and swaps it in with renames. Fails, changing
// nothing, with "An update is already being installed." (an install of
// another process runs), "Download request failed with status: <n>", the
// verifier's and unpacker's texts, "The update's signature is not for
// version <v>.", "The update package holds no program named <name>.",
// "Cannot install the update: the folder <dir> that holds the installation
// is not writable; the update needs to write there." or "Cannot install the
// update: the installation folder <dir> is not writable."
// On success the program of the same name in the installation is the new one.
Status install_release(const UpdateService& service, const Release& release);

// The program to run after an install: installation / program_name.
std::filesystem::path restart_program(const UpdateService& service);

}  // namespace velmora
