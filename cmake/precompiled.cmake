# Most of a file's compile time is parsing the standard library, fmt and nlohmann-json, which nearly every file
# includes (directly or through the project's JSON headers). They are parsed once for the whole build, into a
# precompiled header that every library takes (and one more with GoogleTest for the test programs), instead of
# once per file or per target. Only headers from outside the project: they never change with the code.
set(TICKREEL_PRECOMPILED
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <expected> <filesystem> <functional> <limits> <map>
  <memory> <mutex> <optional> <span> <string> <string_view> <thread> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

# A target of its own holds each header, so that no target waits for another's whole build to reuse it. It is
# made at its first user, so it has the compile options of the targets that reuse it. GCC and clang take a
# precompiled header only where the macros it sees are defined alike, so the holder links what defines them
# (fmt's FMT_SHARED); the project's own macros never appear in these headers.
function(tickreel_precompile target)
  cmake_parse_arguments(P "TEST" "" "" ${ARGN})
  set(holder tickreel_precompiled)
  set(headers ${TICKREEL_PRECOMPILED})
  set(libs fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  if(P_TEST)
    set(holder tickreel_precompiled_test)
    list(APPEND headers <gtest/gtest.h>)
    list(APPEND libs GTest::gtest GTest::gmock)
  endif()
  if(NOT TARGET ${holder})
    set(src ${CMAKE_BINARY_DIR}/generated/${holder}.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "// Holds a precompiled header (cmake/precompiled.cmake).\n")
    add_library(${holder} OBJECT ${src})
    target_link_libraries(${holder} PRIVATE ${libs})
    target_precompile_headers(${holder} PRIVATE ${headers})
    # Optimised as the tests' own files are: the header is taken only where __OPTIMIZE__ is defined alike.
    if(P_TEST)
      tickreel_test_code(${holder})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()
