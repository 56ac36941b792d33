# Puts each target's files in batches (CMAKE_UNITY_BUILD) of files that can share a compiler run. Those that name
# nlohmann's type `json` in their namespace are batched only with each other: elsewhere `json::` means the
# project's json functions. Kept out of every batch: the files that take Xlib's headers, whose macros (Status,
# None, Bool) break the project's names in every file after them, and those listed here, whose file-local names
# (in an anonymous namespace) another file of their target also has. Called once every target of this folder is
# made.
set(TICKREEL_UNITY_APART
  src/app/quitting.cpp src/app/test_triggers_none.cpp src/capture/command.cpp src/capture/cut_files.cpp
  src/capture/fmp4_lead.cpp src/capture/live.cpp src/capture/live_cut.cpp src/capture/live_source.cpp
  src/capture/mic_meter.cpp src/capture/recorder.cpp src/capture/run_sound.cpp src/capture/zip.cpp
  src/clips/ts_packets.cpp src/diagnostics/crash_report.cpp src/diagnostics/feedback_draft.cpp
  src/diagnostics/feedback_send.cpp src/diagnostics/report_log.cpp src/drawings/drawings_file.cpp
  src/history/split_builder.cpp src/history/split_record.cpp src/import/prepare.cpp src/import/records.cpp
  src/import/transfer.cpp src/import/values.cpp src/intake/dink_webhook.cpp src/intake/sources.cpp
  src/intake/sources_loot.cpp src/intake/sources_names.cpp src/platform/pulse.cpp src/pvm/death_recap.cpp
  src/pvm/journal_window.cpp src/pvm/moments.cpp src/pvm/supplies.cpp src/replaydata/pvm_block.cpp
  src/replaydata/states.cpp src/runelite/folders.cpp src/kept/kept_meta.cpp src/server/routes_kept.cpp
  src/server/routes_runelite.cpp src/server/routes_share.cpp src/server/routes_shell.cpp src/server/thumbnails.cpp
  src/server/timeline.cpp src/share/links.cpp src/share/upload.cpp src/state/folders/move.cpp
  src/state/folders/move_journal.cpp src/state/folders/drive.cpp src/state/load.cpp
  src/state/settings/config_file.cpp src/state/settings/shortcut.cpp src/ticks/detector.cpp src/ticks/measure.cpp
  src/update/install.cpp tests/app/tray_status_test.cpp tests/clips/clip_footage_test.cpp
  tests/diagnostics/redact_test.cpp tests/import/download_test.cpp tests/server/live_route_test.cpp
  tests/server/share_routes_test.cpp tests/pvm/attacks_test.cpp tests/pvm/moments_test.cpp
  tests/runelite/dink_import_test.cpp tests/runelite/plan_test.cpp tests/server/shell_routes_test.cpp
  tests/state/folders_test.cpp tests/ticks/footage_test.cpp tests/ticks/segments_test.cpp
  src/kept/kept_titles.cpp tests/history/history_thread_test.cpp tests/replaydata/document_test.cpp
  tests/kept/kept_meta_test.cpp tests/state/marks_test.cpp tests/app/share_test.cpp
  tests/server/saved_replay_sound_test.cpp tests/server/share_fit_route_test.cpp)
list(TRANSFORM TICKREEL_UNITY_APART PREPEND ${CMAKE_SOURCE_DIR}/)

function(tickreel_batch_sources)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
    set(plain 0)
    set(nlohmann 0)
    get_target_property(sources ${target} SOURCES)
    foreach(src ${sources})
      if(NOT src MATCHES "\\.cpp$" OR src MATCHES "^${CMAKE_BINARY_DIR}/")
        continue()
      endif()
      get_filename_component(path ${src} ABSOLUTE)
      file(READ ${src} text)
      if(path IN_LIST TICKREEL_UNITY_APART OR text MATCHES "#include <(X11/|gdk/gdkx\\.h)")
        continue()
      elseif(text MATCHES "\n *using nlohmann::json;")
        math(EXPR batch "${nlohmann} / ${CMAKE_UNITY_BUILD_BATCH_SIZE}")
        math(EXPR nlohmann "${nlohmann} + 1")
        set(group "${target}-nlohmann-${batch}")
      else()
        math(EXPR batch "${plain} / ${CMAKE_UNITY_BUILD_BATCH_SIZE}")
        math(EXPR plain "${plain} + 1")
        set(group "${target}-${batch}")
      endif()
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
    endforeach()
  endforeach()
endfunction()
