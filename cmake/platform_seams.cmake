# What a build takes from the system it is built for, in one branch per
# system. The OS seams in src/platform are chosen by the end of their file
# name: _posix serves every POSIX system, _linux Linux alone, _secret
# (libsecret) and _xdg (xdg-open) the free desktops on Linux, _mac macOS. A
# seam without such an end (curl, libsodium, the window record) serves all.
# The branch also names the libraries the chosen seams link and the window
# host's folder, its main file and its libraries. A port adds its files and
# fills in its branch here.

set(VELMORA_SYSTEM_SEAM_ENDS "_(posix|linux|secret|xdg|mac)\\.(cc|mm)$")

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(VELMORA_SEAM_ENDS posix linux secret xdg)
  set(VELMORA_SEAM_PACKAGES libsecret-1 xcb xcb-xtest)
  set(VELMORA_HOST_FOLDER src/host/gtk)
  set(VELMORA_HOST_MAIN src/host/gtk/main_gtk.cc)
  set(VELMORA_HOST_PACKAGES webkit2gtk-4.1 gtk+-3.0)
elseif(APPLE)
  # No _mac seam and no macOS host are written yet.
  set(VELMORA_SEAM_ENDS posix mac)
  message(FATAL_ERROR "The macOS seams and window host are not written yet.")
else()
  message(FATAL_ERROR "No seams are written for ${CMAKE_SYSTEM_NAME}.")
endif()

function(velmora_select_seams sources_variable)
  set(sources ${${sources_variable}})
  list(FILTER sources EXCLUDE REGEX "src/platform/[^/]*${VELMORA_SYSTEM_SEAM_ENDS}")
  foreach(end IN LISTS VELMORA_SEAM_ENDS)
    file(GLOB chosen CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/platform/*_${end}.cc"
      "${CMAKE_SOURCE_DIR}/src/platform/*_${end}.mm")
    list(APPEND sources ${chosen})
  endforeach()
  set(${sources_variable} ${sources} PARENT_SCOPE)
endfunction()
