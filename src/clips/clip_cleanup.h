// What a run that ended while clips were being written, or clips deleted outside the program, leave behind;
// removed once at start, before any clip writer or reader of clip data exists.
#pragma once

#include <cstddef>
#include <filesystem>

#include "state/app_state.h"

namespace tickreel::clips {

// Deletes the clips left half-written ("Tickreel *.mp4.part" in the clips folder and its "Highlights"),
// then the replay data of clips that are gone. Nothing here fails; deletions of half-written clips are logged.
void clean_up_at_start(state::AppState& state);

// "Tickreel *.mp4.part" regular files directly in `folder`; a folder that can't be listed is skipped.
void delete_unfinished_clips(const std::filesystem::path& folder);

// Replay data in `clip_data` (data folder/clip-data) whose clip is gone, stray compressed data without its
// metadata, and half-written ".tmp" files. Answers how many clips' data was deleted.
std::size_t delete_orphaned_clip_data(const std::filesystem::path& clip_data);

}  // namespace tickreel::clips
