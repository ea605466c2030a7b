# The embedded asset table: a host generator compresses a folder into a generated
# source of brotli streams in perfect-hash order. The program's table comes from the
# built front end (ui/dist); tests build their own from fixture folders.
add_executable(valdrin_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(valdrin_embed_assets PRIVATE valdrin_config_pure PkgConfig::BROTLI Threads::Threads)

set(VALDRIN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# valdrin_asset_table(<target> <folder> <ns::function> [QUALITY q]): a static library
# holding the table of <folder>, rebuilt when a file in it changes.
function(valdrin_asset_table target folder function)
  cmake_parse_arguments(ARG "" "QUALITY" "" ${ARGN})
  if(NOT ARG_QUALITY)
    set(ARG_QUALITY 11)
  endif()
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${folder}/*)
  set(out ${VALDRIN_GENERATED_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND valdrin_embed_assets ${folder} ${out} ${function} ${ARG_QUALITY}
    DEPENDS valdrin_embed_assets ${inputs}
    COMMENT "Embedding ${folder}" VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PRIVATE ${VALDRIN_INCLUDE_ROOTS}/config)
  target_link_libraries(${target} PRIVATE valdrin_stack)
endfunction()

# The front end, or a placeholder page until it has been built. The glob is checked
# at every build, so building ui/ later makes CMake pick it up.
set(VALDRIN_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
file(GLOB VALDRIN_UI_DIST_PAGES CONFIGURE_DEPENDS ${VALDRIN_UI_DIST}/*.html)
if(EXISTS ${VALDRIN_UI_DIST}/index.html)
  set(VALDRIN_ASSET_FOLDER ${VALDRIN_UI_DIST})
else()
  set(VALDRIN_ASSET_FOLDER ${CMAKE_SOURCE_DIR}/src/config/placeholder)
  message(WARNING "ui/dist/index.html not found: the window shows a placeholder page. "
                  "Build the front end first (bash scripts/build.sh).")
endif()
valdrin_asset_table(valdrin_assets ${VALDRIN_ASSET_FOLDER} valdrin::embedded_asset_table)

# The default window icon, stored as raw RGBA.
set(VALDRIN_ICON_SOURCE ${VALDRIN_GENERATED_DIR}/window_icon.cpp)
add_custom_command(OUTPUT ${VALDRIN_ICON_SOURCE}
  COMMAND valdrin_embed_assets --icon ${CMAKE_SOURCE_DIR}/icons/32x32.rgba ${VALDRIN_ICON_SOURCE}
          valdrin::embedded_window_icon 32
  DEPENDS valdrin_embed_assets ${CMAKE_SOURCE_DIR}/icons/32x32.rgba VERBATIM)
target_sources(valdrin_assets PRIVATE ${VALDRIN_ICON_SOURCE})
target_link_libraries(valdrin_config PUBLIC valdrin_assets)

# The HTTP server's static-directory search looks for <executable folder>/_up_/dist
# first: point it at the same build output the table is made from.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/_up_)
if(NOT EXISTS ${CMAKE_BINARY_DIR}/_up_/dist AND NOT IS_SYMLINK ${CMAKE_BINARY_DIR}/_up_/dist)
  file(CREATE_LINK ${VALDRIN_UI_DIST} ${CMAKE_BINARY_DIR}/_up_/dist SYMBOLIC)
endif()
