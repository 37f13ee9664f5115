// The parts of the process seam that stand on the C++ library alone, the
// same on every system: a child's environment list and the descriptor's
// ownership.

#include "platform/process.h"

namespace velmora::platform {

namespace {

bool name_matches(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

void Environment::set(const std::string& name, const std::string& value) {
  for (auto& entry : entries_) {
    if (name_matches(entry, name)) {
      entry = name + "=" + value;
      return;
    }
  }
  entries_.push_back(name + "=" + value);
}

void Environment::remove(const std::string& name) {
  std::erase_if(entries_, [&](const std::string& entry) { return name_matches(entry, name); });
}

std::optional<std::string> Environment::get(const std::string& name) const {
  for (const auto& entry : entries_) {
    if (name_matches(entry, name)) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

}  // namespace velmora::platform
