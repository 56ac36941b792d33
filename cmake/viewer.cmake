# The viewer page: built with Vite from viewer/ and embedded brotli-compressed into tickreel_server,
# which serves it. Rebuilt when any of the page's sources change; needs no network once
# viewer/node_modules is there.
find_program(TICKREEL_NODE node REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

file(GLOB_RECURSE viewer_inputs CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/viewer/src/* ${CMAKE_SOURCE_DIR}/viewer/public/*)
list(APPEND viewer_inputs
  ${CMAKE_SOURCE_DIR}/viewer/index.html ${CMAKE_SOURCE_DIR}/viewer/style.css
  ${CMAKE_SOURCE_DIR}/viewer/package-lock.json ${CMAKE_SOURCE_DIR}/viewer/vite.config.ts
  ${CMAKE_SOURCE_DIR}/viewer/tsconfig.json ${CMAKE_SOURCE_DIR}/viewer/tools/embed.mjs
  ${CMAKE_SOURCE_DIR}/viewer/tools/stackable-items.mjs ${CMAKE_SOURCE_DIR}/data/stackable-items.tsv
  ${CMAKE_SOURCE_DIR}/viewer/tools/replay-data-ranges.mjs ${CMAKE_SOURCE_DIR}/data/replay-data-ranges.tsv
  ${CMAKE_SOURCE_DIR}/scripts/build-viewer ${CMAKE_SOURCE_DIR}/scripts/viewer-deps)

set(TICKREEL_VIEWER_DIST ${CMAKE_BINARY_DIR}/viewer-dist)
set(viewer_cpp ${CMAKE_BINARY_DIR}/generated/viewer_files.cpp)
add_custom_command(
  OUTPUT ${viewer_cpp}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-viewer ${TICKREEL_VIEWER_DIST} ${viewer_cpp}
  DEPENDS ${viewer_inputs}
  COMMENT "Building the viewer page and embedding it"
  VERBATIM)

target_sources(tickreel_server PRIVATE ${viewer_cpp})
target_link_libraries(tickreel_server PUBLIC PkgConfig::BROTLIDEC)
