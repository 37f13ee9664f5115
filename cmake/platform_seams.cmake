# The OS seams in src/platform are chosen per system by the end of their file
# name: _posix serves every POSIX system, _linux Linux alone, _secret
# (libsecret) and _xdg (xdg-open) the free desktops on Linux, _mac macOS. A
# seam without such an end (curl, libsodium, the window record) serves all.
# A port adds its files and one branch here.

set(VELMORA_SYSTEM_SEAM_ENDS "_(posix|linux|secret|xdg|mac)\\.(cc|mm)$")

function(velmora_select_seams sources_variable)
  set(sources ${${sources_variable}})
  list(FILTER sources EXCLUDE REGEX "src/platform/[^/]*${VELMORA_SYSTEM_SEAM_ENDS}")
  set(ends "")
  if(UNIX)
    list(APPEND ends posix)
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND ends linux secret xdg)
  elseif(APPLE)
    list(APPEND ends mac)
  endif()
  foreach(end IN LISTS ends)
    file(GLOB chosen CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/platform/*_${end}.cc"
      "${CMAKE_SOURCE_DIR}/src/platform/*_${end}.mm")
    list(APPEND sources ${chosen})
  endforeach()
  set(${sources_variable} ${sources} PARENT_SCOPE)
endfunction()
