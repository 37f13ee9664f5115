#pragma once
// The deep-link layer: links of the application's scheme that opened the
// program, handed to the handler the setup step registers. Any thread: the
// handler and the launch links sit behind one lock, the rest keeps no state.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

using OpenHandler = std::function<void(const std::vector<std::string>& urls)>;

// From the setup step on; links delivered before are not forwarded.
void set_open_handler(OpenHandler handler);

// One open event; dropped when it holds no URL or no handler is registered.
// The handler runs on the caller's thread (the host's: the main thread),
// outside the lock.
void deliver_open_event(const std::vector<std::string>& urls);

// A link as the URL parser prints it (scheme in lower case, the rest as
// given, fragment included); nothing when it does not parse.
std::optional<std::string> printed_url(const std::string& url);

// The links the program was started with (none: null for the page).
void set_launch_links(std::vector<std::string> urls);
std::optional<std::vector<std::string>> launch_links();

// The arguments that are links of the scheme ("velmora-studio:", any case),
// in order; everything else is left out.
std::vector<std::string> scheme_links(const std::vector<std::string>& arguments, const std::string& scheme);

}  // namespace velmora::platform
