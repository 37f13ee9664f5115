# The desktop host: GTK 3 + WebKitGTK 4.1 window around the core, the page's
# files embedded Brotli-compressed, and the test and benchmark variants.

pkg_check_modules(HOST_UI REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)

# The asset lookup lives in the core; it decompresses per request.
target_link_libraries(velmora_core PUBLIC PkgConfig::BROTLI_DEC)

# ---- the embedded asset tables ----------------------------------------------
add_executable(velmora_embed_assets cmake/embed_assets.cc)
target_include_directories(velmora_embed_assets PRIVATE src)
target_link_libraries(velmora_embed_assets PRIVATE PkgConfig::BROTLI_ENC)

# velmora_embed(<output.cc> <folder> <function>): every file under the folder,
# regenerated when any of them changes or one is added or removed.
function(velmora_embed output folder function)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  list(FILTER files EXCLUDE REGEX "/(node_modules|\\.[^/]*)/")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND velmora_embed_assets "${folder}" "${output}" ${function}
    DEPENDS velmora_embed_assets ${files}
    COMMENT "Embedding ${folder}"
    VERBATIM)
endfunction()

set(VELMORA_GENERATED "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${VELMORA_GENERATED}")
velmora_embed("${VELMORA_GENERATED}/ui_assets.cc" "${CMAKE_SOURCE_DIR}/ui" embedded_assets)
velmora_embed("${VELMORA_GENERATED}/test_page_assets.cc" "${CMAKE_SOURCE_DIR}/tests/host/page" embedded_assets)
velmora_embed("${VELMORA_GENERATED}/bench_page_assets.cc" "${CMAKE_SOURCE_DIR}/bench/page" embedded_assets)
velmora_embed("${VELMORA_GENERATED}/fixture_assets.cc" "${CMAKE_SOURCE_DIR}/tests/host/fixtures/assets"
  fixture_assets)

# ---- the window host --------------------------------------------------------
file(GLOB HOST_SOURCES CONFIGURE_DEPENDS src/host/gtk/*_gtk.cc)
list(FILTER HOST_SOURCES EXCLUDE REGEX "/main_gtk\\.cc$")
add_library(velmora_host STATIC ${HOST_SOURCES})
target_link_libraries(velmora_host PUBLIC velmora_core PkgConfig::HOST_UI)

add_executable(velmora-studio src/host/gtk/main_gtk.cc "${VELMORA_GENERATED}/ui_assets.cc")
target_link_libraries(velmora-studio PRIVATE velmora_host)

# The same program on a small test page, and on the benchmark page with the
# bridge's arrival times recorded.
add_executable(velmora-studio-test src/host/gtk/main_gtk.cc "${VELMORA_GENERATED}/test_page_assets.cc")
target_link_libraries(velmora-studio-test PRIVATE velmora_host)
add_executable(velmora-studio-bench src/host/gtk/main_gtk.cc "${VELMORA_GENERATED}/bench_page_assets.cc")
target_compile_definitions(velmora-studio-bench PRIVATE VELMORA_HOST_TIMINGS)
target_link_libraries(velmora-studio-bench PRIVATE velmora_host)

# Test only, never installed: the application on its real page, taking the
# driver's settings flags and a page script (tests/e2e/).
add_executable(velmora-studio-e2e src/host/gtk/main_gtk.cc tests/e2e/e2e_host_gtk.cc "${VELMORA_GENERATED}/ui_assets.cc")
target_compile_definitions(velmora-studio-e2e PRIVATE VELMORA_E2E)
target_link_libraries(velmora-studio-e2e PRIVATE velmora_host)

# A bare WebKitGTK window on the same benchmark page, for the ratios.
add_executable(velmora-bare-webview bench/bare/bare_webview.cc "${VELMORA_GENERATED}/bench_page_assets.cc")
target_link_libraries(velmora-bare-webview PRIVATE velmora_core PkgConfig::HOST_UI)

# The tests and benchmarks are defined after this file: wire them up then.
function(velmora_wire_host_tests)
  target_sources(velmora_tests PRIVATE "${VELMORA_GENERATED}/fixture_assets.cc")
  target_compile_definitions(velmora_tests PRIVATE
    VELMORA_TEST_HOST_PATH="$<TARGET_FILE:velmora-studio-test>"
    VELMORA_APP_PATH="$<TARGET_FILE:velmora-studio>")
  add_dependencies(velmora_tests velmora-studio velmora-studio-test)

  # The real window runs alone, with time for a loaded machine: it starts the
  # application six times under one virtual display.
  add_executable(velmora_window_tests tests/host/window_session_check.cc tests/support/test_support.cc)
  target_include_directories(velmora_window_tests PRIVATE tests)
  target_compile_definitions(velmora_window_tests PRIVATE
    VELMORA_TEST_HOST_PATH="$<TARGET_FILE:velmora-studio-test>"
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(velmora_window_tests PRIVATE velmora_core GTest::gtest_main)
  add_dependencies(velmora_window_tests velmora-studio-test)
  add_test(NAME WindowSession.RunsTheApplicationEndToEnd COMMAND velmora_window_tests)
  set_tests_properties(WindowSession.RunsTheApplicationEndToEnd PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
  # The real page in the real window against the stand-ins; screenshots land
  # in e2e-shots/ of the build folder.
  add_executable(velmora_e2e_tests tests/e2e/real_window_check.cc tests/e2e/window_harness.cc
    tests/support/test_support.cc tests/support/fake_live.cc tests/support/fake_backend.cc
    tests/support/engine_kit.cc tests/support/private_keyring.cc)
  target_include_directories(velmora_e2e_tests PRIVATE tests)
  target_compile_definitions(velmora_e2e_tests PRIVATE
    VELMORA_E2E_HOST_PATH="$<TARGET_FILE:velmora-studio-e2e>"
    VELMORA_E2E_SHOTS="${CMAKE_BINARY_DIR}/e2e-shots"
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(velmora_e2e_tests PRIVATE velmora_core GTest::gtest_main)
  add_dependencies(velmora_e2e_tests velmora-studio-e2e)
  foreach(name StartUpScreen SnapshotTakenAndRestored TypedMessageStreamsAnAnswer)
    add_test(NAME RealWindow.${name} COMMAND velmora_e2e_tests --gtest_filter=RealWindow.${name})
    set_tests_properties(RealWindow.${name} PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
  endforeach()
  if(TARGET velmora_bench)
    target_compile_definitions(velmora_bench PRIVATE
      VELMORA_BENCH_HOST_PATH="$<TARGET_FILE:velmora-studio-bench>"
      VELMORA_BARE_HOST_PATH="$<TARGET_FILE:velmora-bare-webview>")
    add_dependencies(velmora_bench velmora-studio-bench velmora-bare-webview)
  endif()
endfunction()
cmake_language(DEFER CALL velmora_wire_host_tests)
