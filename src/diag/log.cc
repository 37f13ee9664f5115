// Placeholder until the application log is built: writes nothing.
#include "diag/log.h"

namespace velmora::diag {

void log(std::string_view, std::string_view) {}

std::string redact(std::string_view text) { return std::string(text); }

}  // namespace velmora::diag
