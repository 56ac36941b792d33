# The back end's folders, bottom to top, and the folders each one uses. A lower layer never names a higher
# one (scripts/check-layering holds the same order, and checks that each module's DEPS are exactly the folders
# its files include).
# ICU for Unicode case mapping.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
tickreel_module(base LIBS PkgConfig::ICU)
tickreel_module(json DEPS base)
tickreel_module(game DEPS base)
# libpulse is loaded by the program when it first records sound (its headers only here).
pkg_check_modules(PULSE REQUIRED libpulse)
tickreel_module(platform DEPS base LIBS X11 XRes)
target_include_directories(tickreel_platform PRIVATE ${PULSE_INCLUDE_DIRS})
# Without libpulse's -D_REENTRANT, which glibc ignores and with which GCC would not take the shared precompiled
# header.
list(REMOVE_ITEM PULSE_CFLAGS_OTHER -D_REENTRANT)
target_compile_options(tickreel_platform PRIVATE ${PULSE_CFLAGS_OTHER})
# state is one floor in three steps: core/ (the log, text files, the wall clock) at the bottom; on it settings/,
# folders/ (the folders, the drive and the recordings move) and storage/ (the door for game events, the event
# journal and its upkeep); and at the root, above them all, the application state, its load and what is kept beside it.
tickreel_module(state DEPS base json game platform)
# OpenSSL's SHA-256 for the RuneLite fix plan's fingerprint and the FFmpeg archive.
find_package(OpenSSL REQUIRED)
tickreel_module(runelite DEPS base json platform state LIBS OpenSSL::Crypto)
# The rolling buffer: its index, segments, ingest, upkeep and what is told when footage goes.
tickreel_module(buffer DEPS base json platform state)
# libcurl for requests to the maker's site, loaded by the program when first needed (its headers only here);
# zlib's raw inflate for the FFmpeg archive.
pkg_check_modules(CURL REQUIRED libcurl)
find_package(ZLIB REQUIRED)
tickreel_module(net DEPS base platform)
target_include_directories(tickreel_net PRIVATE ${CURL_INCLUDE_DIRS})
# Above the buffer: the sound tracks a clip, an export or a share asks for; the clips; the saved replays (whose
# rules note highlight clips); the drawings over the buffer and the saved replays.
tickreel_module(tracks)
tickreel_module(clips DEPS base json platform state buffer tracks)
tickreel_module(kept DEPS base json game state buffer clips)
tickreel_module(drawings DEPS base json state buffer kept)
tickreel_module(capture DEPS base json platform state net buffer clips kept LIBS OpenSSL::Crypto ZLIB::ZLIB)
target_compile_definitions(tickreel_capture PRIVATE TICKREEL_FFMPEG_SHA256="${TICKREEL_FFMPEG_SHA256}")
tickreel_module(intake DEPS base json game platform state runelite)
tickreel_module(ticks DEPS base json platform state buffer capture)
tickreel_module(history DEPS base json game platform state buffer kept)
tickreel_module(pvm DEPS base json game state kept)
# libsodium checks the update packages' minisign signatures.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
set(TICKREEL_UPDATE_PUBLIC_KEY "" CACHE STRING "The update-signing key: the Base64 of the minisign .pub file's text")
tickreel_module(update DEPS base json platform state net export LIBS PkgConfig::SODIUM)
target_compile_definitions(tickreel_update PUBLIC TICKREEL_UPDATE_PUBLIC_KEY="${TICKREEL_UPDATE_PUBLIC_KEY}")
# Replay data: the tolerant readers and the clean copy, the clip replay data writer (zlib's gzip, OpenSSL's
# SHA-256 for the data files' names); above them the bounded reader of data from outside.
tickreel_module(replaydata DEPS base json game platform state buffer clips kept drawings capture ticks history pvm
                LIBS ZLIB::ZLIB OpenSSL::Crypto)
tickreel_module(import DEPS base json platform state net buffer kept drawings capture history pvm replaydata)
# Exports, the overlay script and item pictures; sharing above them.
tickreel_module(export DEPS base json platform state net buffer tracks clips kept drawings capture replaydata)
if(NOT TICKREEL_FUZZ)  # the fuzz build has no export sources
  target_compile_definitions(tickreel_export PRIVATE TICKREEL_ITEM_ICON_BASE="${TICKREEL_ITEM_ICON_BASE}")
endif()
# This installation's identifier for the maker's site, the share limits and the replay data a share waits for.
tickreel_module(share DEPS base json platform state net buffer tracks capture intake replaydata export)
# Crash reports, feedback and the diagnostics report.
tickreel_module(diagnostics DEPS base json platform state runelite net buffer kept capture intake ticks share update)
# cpp-httplib as Debian builds it: a shared library plus its TLS/zlib/brotli defines (they change its types).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tickreel_module(server DEPS base json game platform state runelite net buffer clips kept drawings capture intake ticks
                history pvm replaydata import export share update diagnostics LIBS PkgConfig::HTTPLIB)
# The program's main loop is GLib's; GTK and the rest of the desktop come in the shell module.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
tickreel_module(app DEPS base json platform state runelite buffer clips kept drawings capture intake ticks history pvm
                replaydata import export share update diagnostics server
                LIBS PkgConfig::GLIB)
if(NOT TICKREEL_FUZZ)
  include(cmake/shell.cmake)
endif()

# The game tables under data/ are compiled into the game module.
include(cmake/embed_data.cmake)
tickreel_embed_data(tickreel_game)

