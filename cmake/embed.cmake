# Embedding a folder of page files, Brotli-compressed, as an asset table.
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(velmora_embed_assets "${CMAKE_SOURCE_DIR}/cmake/embed_assets.cc")
target_include_directories(velmora_embed_assets PRIVATE "${CMAKE_SOURCE_DIR}/src")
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
