# The fuzz targets: fuzz/<name>.cpp becomes fuzz_<name>, built with clang's libFuzzer and the address and
# undefined-behaviour sanitizers over the sources their readers use. scripts/run-fuzz configures it.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
# clang marks a libstdc++ 12 helper of std::stable_sort deprecated; the warning says nothing about our code.
add_compile_options(-Wno-deprecated-declarations)
add_link_options(-fsanitize=address,undefined)
# An optimisation level that overrides the build type's, for the whole fuzz build (scripts/run-fuzz sets it
# on every run, so one folder serves `make fuzz` and `make test` in turn, rebuilt when it changes). Empty keeps the build type's.
set(TICKREEL_FUZZ_OPTIMIZE "" CACHE STRING "The fuzz build's optimisation level (empty: the build type's)")
add_compile_options(${TICKREEL_FUZZ_OPTIMIZE})

# The sources the targets read with, folder by folder: the readers and what they call in turn. Only these are
# compiled (tickreel_module keeps to them), so the fuzz build costs half of the whole back end (`make test`
# builds it on every run); a target that calls further in fails to link, naming the file to add here. The
# folders not named here are empty.
set(fuzzed_base base64 clock error fsutil named_thread panic text thread_set time write_all)
set(fuzzed_json reader value writer)
set(fuzzed_game bosses raid_rooms tables)
set(fuzzed_platform dirwatch diskspace environment file_details heap procfs random shared_library spawn system_facts window
                    x11 unique_fd xdg)
set(fuzzed_state app_state audio_streams config config_file event_index event_journal event_line event_upkeep
                 folder_cell folders game_events helpers log marks move_journal removal_log settings_exchange shortcut drive thinning tree_ops)
set(fuzzed_runelite check dink_import folder_setting folders plan plugin_settings probes profiles props undo_journal)
set(fuzzed_buffer buffer files ingest journals run_order segment segment_inputs segment_names snapshots sync_file)
set(fuzzed_clips clip_start clips ts_packets)
set(fuzzed_kept kept kept_folders kept_highlights kept_jobs kept_library kept_meta kept_meta_events kept_names
    kept_titles)
set(fuzzed_drawings drawing short_name)
set(fuzzed_net httpclient)
set(fuzzed_capture ffmpeg_archive fmp4 fmp4_lead fmp4_sound live live_cut live_stream zip)
set(fuzzed_intake combatlog_events combatlog_fights combatlog_parse combatlog_reader combatlog_states combatlog_status
                  dink dink_webhook sources_loot sources_names sources_time)
set(fuzzed_history split_record)
set(fuzzed_pvm analyses attackers attacks attacks_cache compare death_recap fight_json fight_query fight_report
               journal_window live_span lookups moments moments_cache supplies weapons)
set(fuzzed_replaydata clean_copy event_split filters gzip pvm_copy ranges)
set(fuzzed_import bounded ffmpeg_output job links lookup panels raw_document read records sections transfer values)
set(fuzzed_share checks ffmpeg_run install_id job_slot limits links service upload)
set(fuzzed_update release signature version)
# What the server reads of a request (the router brings the core routes with it).
set(fuzzed_server answer guard json_body media multipart playlist query_fields request_framing router routes_core routes_live
                  snapshot_registry timeline timeline_events timeline_footage)
include(cmake/modules.cmake)

file(GLOB fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
foreach(src ${fuzz_srcs})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz_${name} ${src})
  # The targets parse the same standard library, fmt and JSON headers as the libraries: without the
  # precompiled header their 20 files took a fifth of the build.
  tickreel_precompile(fuzz_${name})
  target_link_libraries(fuzz_${name} PRIVATE tickreel_server)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()

include(cmake/unity.cmake)
tickreel_batch_sources()
