# The web assets linked into the executable: the front end's build output
# ui/dist, built here with npm.

add_executable(holvex-embed-assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(holvex-embed-assets PRIVATE PkgConfig::BROTLI)

# holvex_embed_assets(<target> <folder> [DEPENDS <file>...]): an object library
# holding the generated table of the folder's files, for executables to link.
function(holvex_embed_assets target folder)
  cmake_parse_arguments(EMBED "" "" "DEPENDS" ${ARGN})
  set(output ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  set(stamp ${CMAKE_BINARY_DIR}/generated/${target}.stamp)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*)
  # The tool rewrites the source only when it changes; the stamp records the run.
  add_custom_command(OUTPUT ${stamp}
    BYPRODUCTS ${output}
    COMMAND holvex-embed-assets ${folder} ${output}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS holvex-embed-assets ${files} ${EMBED_DEPENDS}
    COMMENT "Embedding the web assets of ${folder}" VERBATIM)
  add_library(${target} OBJECT ${output} ${stamp})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()

set(ui ${CMAKE_SOURCE_DIR}/ui)
find_program(NPM_EXECUTABLE npm REQUIRED)
# npm ci runs when node_modules is missing or older than the lock file.
add_custom_command(OUTPUT ${ui}/node_modules/.package-lock.json
  COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund
  COMMAND ${CMAKE_COMMAND} -E touch ${ui}/node_modules/.package-lock.json
  DEPENDS ${ui}/package-lock.json
  WORKING_DIRECTORY ${ui} COMMENT "Installing the front end's packages" VERBATIM)
file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${ui}/src/* ${ui}/public/*)
file(GLOB ui_config CONFIGURE_DEPENDS ${ui}/*.json ${ui}/*.html ${ui}/*.ts ${ui}/*.js ${ui}/*.mjs ${ui}/*.cjs)
# Vite leaves short-lived timestamp files beside its configuration.
list(FILTER ui_config EXCLUDE REGEX "timestamp")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/ui-build.stamp
  COMMAND ${NPM_EXECUTABLE} run build
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-build.stamp
  DEPENDS ${ui}/node_modules/.package-lock.json ${ui_sources} ${ui_config}
  WORKING_DIRECTORY ${ui} COMMENT "Building the front end" VERBATIM)
set(HOLVEX_ASSETS_DIR ${ui}/dist)
holvex_embed_assets(holvex_assets ${HOLVEX_ASSETS_DIR} DEPENDS ${CMAKE_BINARY_DIR}/ui-build.stamp)
