// The copy of a clip made for sharing: the picture copied untouched, the sound kept from one stream,
// mixed from several, or dropped, as the player agreed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "share/sound.h"
#include "state/app_state.h"

namespace tickreel::share {

struct SoundHandling {
    enum class Kind { as_is, copy, mix, silent };
    Kind kind = Kind::as_is;
    std::vector<std::size_t> streams;  // copy: one; mix: two or more, ascending
    // The sources of the chosen streams, written as the copy's stream title when not 0.
    AudioSources sources = 0;

    // "Silent", "Copy(1)", "Mix([0, 2])", "AsIs".
    std::string debug_text() const;
    bool operator==(const SoundHandling&) const = default;
};

// How the sound goes, from the clip's kind, "allSound" and the voices agreed to (Discord and microphone bits).
SoundHandling choose_handling(const SoundKind& kind, bool all_sound, AudioSources voices);

// FFmpeg's arguments after the program for the copy of `clip` into `copy`.
std::vector<std::string> copy_arguments(const SoundHandling& handling, const std::filesystem::path& clip,
                                        const std::filesystem::path& copy);

// Where the copy is made and what it may do there.
struct CopyPlace {
    std::filesystem::path ffmpeg;
    std::filesystem::path tmp_folder;
};

// Makes the copy into `copy` (a name the job chose in the tmp folder); FFmpeg is killed within a second
// of `stop`. Nothing, or the sentence.
std::optional<std::string> make_copy(const CopyPlace& place, const SoundHandling& handling,
                                     const std::filesystem::path& clip, const std::filesystem::path& copy,
                                     const std::stop_token& stop);

// Deletes the copy, trying again up to 50 times 100 ms apart until `stop`; logs when it stays.
void delete_copy_later(const std::filesystem::path& copy, const std::stop_token& stop);

}  // namespace tickreel::share
