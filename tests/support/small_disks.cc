/*
 * Gives tests two ways to make writes fail for lack of room: a limit on file size for the whole
 * process, and a small ext2 image mounted through a loop device. FileSizeLimit restores the
 * earlier state when destroyed, so nested ones must end in reverse order. WholeSecondDisk doesn't
 * throw when a tool fails but puts the reason in why_not_.
 */
#include "support/small_disks.h"

#include <unistd.h>

#include <csignal>
#include <vector>

#include "platform/process.h"

namespace velmora::testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &previous_);
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG.
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = previous_;
  // Only the soft limit drops, since without privileges a lowered hard limit could not be raised
  // again.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &previous_);
  // Comes after the limit is back, so no write meets the low limit with the signal active.
  std::signal(SIGXFSZ, previous_handler_);
}

namespace {

// Runs a system tool; its error output, or empty when it succeeded.
std::string run_tool(const std::string& program, std::vector<std::string> arguments) {
  platform::Command command;
  command.program = program;
  command.arguments = std::move(arguments);
  command.out = platform::Stream::to_pipe();
  command.err = platform::Stream::to_pipe();
  auto done = platform::run_to_completion(command);
  if (!done) return program + ": " + done.error();
  if (done->status.success()) return "";
  return program + " failed: " + done->err + done->out;
}

}  // namespace

WholeSecondDisk::WholeSecondDisk() {
  if (::geteuid() != 0) {
    why_not_ = "mounting needs root";
    return;
  }
  const auto image = scratch_ / "disk.img";
  mount_point_ = scratch_ / "disk";
  std::filesystem::create_directories(mount_point_);
  write_file(image, "");
  std::error_code ec;
  // resize_file needs an existing file, hence the empty one. 8u << 20 is 8388608 bytes.
  std::filesystem::resize_file(image, 8u << 20, ec);
  if (ec) {
    why_not_ = "no image file: " + ec.message();
    return;
  }
  // -F makes mkfs accept a plain file in place of a block device.
  why_not_ = run_tool("mkfs.ext2", {"-q", "-F", "-I", "128", image.string()});
  if (!why_not_.empty()) return;
  why_not_ = run_tool("mount", {"-o", "loop", image.string(), mount_point_.string()});
  mounted_ = why_not_.empty();
}

WholeSecondDisk::~WholeSecondDisk() {
  if (!mounted_) return;
  // A lazy unmount still lets go of a folder something holds open.
  if (!run_tool("umount", {mount_point_.string()}).empty()) (void)run_tool("umount", {"-l", mount_point_.string()});
}

}  // namespace velmora::testing
