# Embeds the game tables under data/ (*.tsv) into the program, with no tool beyond CMake itself.
#
# Included from the build: tickreel_embed_data(<target>) adds a generated embedded_data.cpp to the target.
# Run as a script (cmake -P) by that build step: writes the .cpp, one function per file that gives the
# file's bytes as a std::string_view (data/npc-names.tsv becomes tickreel::embedded::npc_names_tsv()).

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" files "${EMBED_FILES}")
  set(text "// Generated from data/*.tsv by cmake/embed_data.cmake at build time; do not edit.\n")
  string(APPEND text "#include <string_view>\n\nnamespace tickreel::embedded {\n")
  foreach(f ${files})
    get_filename_component(name "${f}" NAME)
    string(MAKE_C_IDENTIFIER "${name}" id)
    file(READ "${f}" hex HEX)
    string(LENGTH "${hex}" hex_len)
    math(EXPR size "${hex_len} / 2")
    # "\xNN" escapes, one after another: each escape ends where the next backslash starts.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(APPEND text "\nstatic const char ${id}_bytes[] = \"${escaped}\";\n")
    string(APPEND text "std::string_view ${id}() { return {${id}_bytes, ${size}}; }\n")
  endforeach()
  string(APPEND text "\n}  // namespace tickreel::embedded\n")
  file(WRITE "${EMBED_OUT}.tmp" "${text}")
  file(RENAME "${EMBED_OUT}.tmp" "${EMBED_OUT}")
  return()
endif()

function(tickreel_embed_data target)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/*.tsv)
  list(SORT files)
  string(REPLACE ";" "|" joined "${files}")
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DEMBED_OUT=${out} -DEMBED_FILES=${joined} -P ${CMAKE_SOURCE_DIR}/cmake/embed_data.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_data.cmake
    COMMENT "Embedding the game tables"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
