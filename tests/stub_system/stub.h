#pragma once
// The pretend system's one answer: every seam of tests/stub_system fails
// with this text, or answers as a system that has nothing would. These
// files exist to show what a port must provide (they are built by
// scripts/check-port, never shipped, never run).

#include <string>

#include "base/result.h"

namespace velmora::platform::stub {

inline Error refused() { return fail("This system is a stub."); }

}  // namespace velmora::platform::stub
