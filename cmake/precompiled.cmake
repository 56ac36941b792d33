# Most of a file's compile time is parsing the standard library, fmt and nlohmann-json, which nearly every file
# includes (directly or through the project's JSON headers). Each target parses them once, into a precompiled
# header, instead of once per file. Only headers from outside the project: they never change with the code.
set(TICKREEL_PRECOMPILED
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <expected> <filesystem> <functional> <limits> <map>
  <memory> <mutex> <optional> <span> <string> <string_view> <thread> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

function(tickreel_precompile target)
  cmake_parse_arguments(P "TEST" "" "" ${ARGN})
  set(headers ${TICKREEL_PRECOMPILED})
  if(P_TEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
