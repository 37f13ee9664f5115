#pragma once
// What the tests ask the system about processes, answered in one place (on
// Linux from the files of /proc), so no test reads the system's own files.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// The descriptors this process has open now.
std::size_t open_descriptor_count();

// The value of one line of the process's status ("VmSize" gives "123456 kB",
// "SigIgn" the ignored signals in hex), blanks trimmed; nothing when the
// process or the line is not there.
std::optional<std::string> status_field(pid_t pid, std::string_view key);

// Whether the process has that descriptor open.
bool has_descriptor(pid_t pid, int fd);

// Whether the process exists and is not a zombie.
bool process_alive(pid_t pid);

// Whether a process that is not a zombie is in the group.
bool group_has_live_members(pid_t group);

// One process as its stat file shows it.
struct ProcessEntry {
  pid_t pid = 0;
  char state = 0;  // 'R', 'S', 'Z', ...
  pid_t parent = 0;
  pid_t group = 0;
};

// Every process there is now; one that ends while it is read is left out.
std::vector<ProcessEntry> processes();

}  // namespace velmora::testing
