# Libraries the core links: HTTPS (libcurl), the Secret Service (libsecret),
# signature checks (libsodium).
pkg_check_modules(CORE_DEPS REQUIRED IMPORTED_TARGET libcurl libsecret-1 libsodium)
target_link_libraries(velmora_core PUBLIC PkgConfig::CORE_DEPS)
