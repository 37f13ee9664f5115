# What a build takes from the system it is built for, in one branch per
# system. The OS seams in src/platform are chosen by the end of their file
# name: _posix serves every POSIX system, _linux Linux alone, _secret
# (libsecret) and _xdg (xdg-open) the free desktops on Linux, _mac macOS. A
# seam without such an end (curl, libsodium, the window record) serves all.
# The branch also names the row of src/platform/system_features.h, the
# libraries the chosen seams link, and the window host: its folder, its
# main file, its libraries and its test and benchmark variants. A port adds
# its files and fills in its branch here.
#
# VELMORA_SYSTEM=stub builds the pretend system instead: every OS seam a
# stub of tests/stub_system and no file of a real system, the core and the
# driver only (scripts/check-port), which shows what a port must provide.

set(VELMORA_SYSTEM "" CACHE STRING
  "Empty: the system CMake builds for; stub: the pretend system of tests/stub_system (core and driver only)")
set(VELMORA_SYSTEM_SEAM_ENDS "_(posix|linux|secret|xdg|mac|stub)\\.(cc|mm)$")
set(VELMORA_SEAM_FOLDER src/platform)
set(VELMORA_HOST_FOLDER "")

if(VELMORA_SYSTEM STREQUAL "stub")
  set(VELMORA_SYSTEM_ROW VELMORA_SYSTEM_MACOS)
  set(VELMORA_SEAM_FOLDER tests/stub_system)
  set(VELMORA_SEAM_ENDS stub)
  set(VELMORA_SEAM_PACKAGES "")
  # No window host: the build stops after the core and the driver.
  set(VELMORA_CORE_ONLY TRUE)
elseif(NOT VELMORA_SYSTEM STREQUAL "")
  message(FATAL_ERROR "VELMORA_SYSTEM is empty (the system CMake builds for) or stub, not \"${VELMORA_SYSTEM}\".")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(VELMORA_SYSTEM_ROW VELMORA_SYSTEM_LINUX)
  set(VELMORA_SEAM_ENDS posix linux secret xdg)
  set(VELMORA_SEAM_PACKAGES libsecret-1 xcb xcb-xtest)
  set(VELMORA_HOST_FOLDER src/host/gtk)
  set(VELMORA_HOST_MAIN src/host/gtk/main_gtk.cc)
  set(VELMORA_HOST_PACKAGES webkit2gtk-4.1 gtk+-3.0)
  # The host with the real page's test script, the host with the page's
  # calls timed, and a bare web view on the same page for the figures.
  set(VELMORA_HOST_E2E tests/e2e/e2e_host_gtk.cc)
  set(VELMORA_HOST_TIMED bench/host/timed_host_gtk.cc)
  set(VELMORA_BARE_WEBVIEW bench/bare/bare_webview.cc)
elseif(APPLE)
  # No _mac seam and no macOS host are written yet.
  set(VELMORA_SYSTEM_ROW VELMORA_SYSTEM_MACOS)
  set(VELMORA_SEAM_ENDS posix mac)
  message(FATAL_ERROR "The macOS seams and window host are not written yet.")
else()
  message(FATAL_ERROR "No seams are written for ${CMAKE_SYSTEM_NAME}.")
endif()

if(NOT VELMORA_CORE_ONLY)
  foreach(setting VELMORA_HOST_FOLDER VELMORA_HOST_MAIN VELMORA_HOST_E2E VELMORA_HOST_TIMED VELMORA_BARE_WEBVIEW)
    if("${${setting}}" STREQUAL "")
      message(FATAL_ERROR "cmake/platform_seams.cmake: the branch of ${CMAKE_SYSTEM_NAME} does not set ${setting}; "
        "a system's branch names its window host's folder, main file and test and benchmark variants.")
    endif()
  endforeach()
endif()

function(velmora_select_seams sources_variable)
  set(sources ${${sources_variable}})
  list(FILTER sources EXCLUDE REGEX "src/platform/[^/]*${VELMORA_SYSTEM_SEAM_ENDS}")
  foreach(end IN LISTS VELMORA_SEAM_ENDS)
    file(GLOB chosen CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${VELMORA_SEAM_FOLDER}/*_${end}.cc"
      "${CMAKE_SOURCE_DIR}/${VELMORA_SEAM_FOLDER}/*_${end}.mm")
    list(APPEND sources ${chosen})
  endforeach()
  set(${sources_variable} ${sources} PARENT_SCOPE)
endfunction()
