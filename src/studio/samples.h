#pragma once
// The sample library: the usual sample folders on this computer, audio file
// counts, and the sample index that the engine's indexer writes into the
// user data folder ("sample_index.json").

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

using json = nlohmann::json;

inline constexpr std::uint64_t kAudioFileLimit = 80000;

// True when the part of the name after its last '.' is wav, aif, aiff or
// flac in any ASCII letter case.
bool is_audio_name(std::string_view name);

// Adds the audio files in the folder and below it to counter, never past
// limit. Hidden names (a leading '.') are neither counted nor entered, except
// the folder handed in; links are followed, but no folder is entered twice
// (told apart by device and inode), so loops end. A folder that cannot be
// read adds nothing. Any thread; reads names and kinds only.
void walk_audio(const std::filesystem::path& folder, std::uint64_t& counter, std::uint64_t limit);

// The audio files under path, 0 to kAudioFileLimit. Never fails.
json count_audio(const std::string& path);

// A SampleBank for each known sample folder that holds audio, in the fixed
// order of the known folders. Never fails.
json detect_sample_banks();

// {banks, file_count, updated} of "sample_index.json" (null for each key it
// lacks), or null when the file cannot be read or parsed. Never fails.
json sample_index_info();

// Runs the engine's sample indexer and answers the summary of the index it
// wrote. Fails with "Your samples are already being indexed." while a run is
// under way, "Could not index your samples: <OS text>" when it cannot start,
// the indexer's last standard-error line (else "Could not index your
// samples.") when it fails, and "The sample index could not be read back.".
// Blocks until the indexer ends: pool threads only.
Result<json> index_samples();

}  // namespace velmora
