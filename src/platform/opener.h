#pragma once
// Hands a URL to the desktop's default handler (xdg-open).

#include <filesystem>
#include <string>

#include "shell/result.h"

namespace velmora::platform {

// Starts the opener with the URL as its one argument and answers once it has
// started; the opener is reaped in the background, so a browser that it
// waits for never holds the caller. The OS error text when it cannot start.
Status open_url(const std::string& url);

// Shows the folder that holds the item in the file manager (the folder itself
// for a folder), through the same opener.
Status reveal_in_file_manager(const std::filesystem::path& item);

}  // namespace velmora::platform
