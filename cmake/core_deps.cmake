# Libraries the core links: HTTPS (libcurl), the Secret Service (libsecret),
# signature checks (libsodium), update packages (zlib).
pkg_check_modules(CORE_DEPS REQUIRED IMPORTED_TARGET libcurl libsecret-1 libsodium zlib)
target_link_libraries(velmora_core PUBLIC PkgConfig::CORE_DEPS)

# The public root certificates the HTTPS client trusts, compiled in from
# Debian's ca-certificates so that the system's trust settings at run time
# do not matter.
set(VELMORA_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle of the built-in roots")
if(NOT EXISTS "${VELMORA_CA_BUNDLE}")
  message(FATAL_ERROR "The root certificates ${VELMORA_CA_BUNDLE} are missing (Debian package ca-certificates).")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMORA_CA_BUNDLE}")
file(READ "${VELMORA_CA_BUNDLE}" VELMORA_ROOTS_PEM)
string(FIND "${VELMORA_ROOTS_PEM}" ")velmora_roots\"" VELMORA_ROOTS_CLASH)
if(NOT VELMORA_ROOTS_CLASH EQUAL -1)
  message(FATAL_ERROR "${VELMORA_CA_BUNDLE} cannot be embedded as a raw string.")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/public_roots.cc" @ONLY CONTENT
"// Generated from @VELMORA_CA_BUNDLE@ at configure time.
#include <string_view>
namespace velmora::platform {
extern const std::string_view PUBLIC_ROOTS_PEM;
const std::string_view PUBLIC_ROOTS_PEM = R\"velmora_roots(@VELMORA_ROOTS_PEM@)velmora_roots\";
}  // namespace velmora::platform
")
target_sources(velmora_core PRIVATE "${CMAKE_BINARY_DIR}/generated/public_roots.cc")
