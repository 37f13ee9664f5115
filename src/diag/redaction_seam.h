#pragma once
// The redaction's seam for tests: its rules compiled again, as at the start
// of a process, with a delay of the test's choosing.

#include <functional>

namespace velmora::diag {

// Forgets the compiled rules: the next redaction (or prepare_redaction())
// compiles them again, calling `before` first on the compiling thread, and
// every other caller waits for that. The old table is never freed. Any
// thread; tests only.
void compile_rules_again(std::function<void()> before);

}  // namespace velmora::diag
