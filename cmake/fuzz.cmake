# The fuzz targets: fuzz/<name>.cpp becomes fuzz_<name>, built with clang's libFuzzer and the address and
# undefined-behaviour sanitizers over the few modules the targets read with. scripts/run-fuzz configures it.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
# clang marks a libstdc++ 12 helper of std::stable_sort deprecated; the warning says nothing about our code.
add_compile_options(-Wno-deprecated-declarations)
add_link_options(-fsanitize=address,undefined)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
tickreel_module(base LIBS PkgConfig::ICU)
tickreel_module(json DEPS base)
tickreel_module(replaydata DEPS base json)
# The clean copy writes fight reports with the PvM analysis's own writers: those, without the analysis.
add_library(tickreel_fight_json STATIC ${CMAKE_SOURCE_DIR}/src/pvm/fight_json.cpp)
target_link_libraries(tickreel_fight_json PUBLIC tickreel_json)
target_link_libraries(tickreel_replaydata PUBLIC tickreel_fight_json)
tickreel_module(import DEPS base json replaydata)
# The fragmented-MP4 readers of the capture folder, without the rest of it, and the buffer's segment names
# they find init files by.
add_library(tickreel_fmp4 STATIC ${CMAKE_SOURCE_DIR}/src/capture/fmp4.cpp ${CMAKE_SOURCE_DIR}/src/capture/fmp4_sound.cpp
                                 ${CMAKE_SOURCE_DIR}/src/capture/fmp4_lead.cpp
                                 ${CMAKE_SOURCE_DIR}/src/capture/segment_inputs.cpp
                                 ${CMAKE_SOURCE_DIR}/src/buffer/segment_names.cpp)
target_link_libraries(tickreel_fmp4 PUBLIC tickreel_base)

file(GLOB fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
foreach(src ${fuzz_srcs})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz_${name} ${src})
  target_link_libraries(fuzz_${name} PRIVATE tickreel_import tickreel_fmp4)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()
