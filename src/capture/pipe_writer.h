// The sound pipe writers: each feeds FFmpeg one source's samples through a FIFO in real time, sample k
// of the pipe standing for the sound clock's position anchor + k, silence where nothing was captured.
// Also how a run's sound sources are set up in the launch's order and collected at its end.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/named_thread.h"
#include "capture/audio.h"

namespace tickreel::audio {

// The writer's time: the sound clock, and its one 10-ms wait. Tests move it themselves.
class WriterClock {
public:
    virtual ~WriterClock() = default;
    virtual std::int64_t now() = 0;
    virtual void sleep_step() = 0;
};
WriterClock& real_writer_clock();

struct WriterArgs {
    std::filesystem::path pipe;
    std::shared_ptr<AudioPipe> audio;
    std::shared_ptr<std::atomic<std::int64_t>> first_picture;  // 0 until the log reader saw it
    WriterClock* clock = &real_writer_clock();
};

// The body of the thread "audio-<source>-pipe".
void pipe_writer_thread(WriterArgs args);

// Writes the samples as little-endian bytes, all of them.
Result<void> write_samples(int fd, std::span<const float> samples, std::vector<char>& bytes);

// The FIFO of one source of one run.
std::filesystem::path pipe_path(const std::filesystem::path& dir, const std::string& run, SoundSource source);
inline constexpr std::string_view kPipePrefix = "tickreel-audio-";

// One running source of a run.
struct SoundPipeEntry {
    std::filesystem::path pipe;
    NamedThread capture;
    NamedThread writer;
    std::shared_ptr<AudioPipe> audio;
    std::uint32_t level = 100;
};

struct SourceFailure {
    SoundSource source = SoundSource::Game;
    std::string message;
};

// The sound of a run: its running sources in source order, those left out, and the first-picture cell.
struct RunSound {
    std::vector<SoundPipeEntry> pipes;
    std::vector<SourceFailure> failures;
    std::shared_ptr<std::atomic<std::int64_t>> first_picture;

    RunSound() = default;
    RunSound(RunSound&&) = default;
    RunSound& operator=(RunSound&&) = default;
    // Stops what still runs.
    ~RunSound();
};

// Ends one source: its threads see `stop` and its FIFO goes.
void close_pipe(SoundPipeEntry& entry);
// Ends every source and waits about 1 s at most for all their threads together; one still running then
// is let go (it holds only its own AudioPipe).
void stop_sources(std::vector<SoundPipeEntry>& entries, const Clock& clock);

}  // namespace tickreel::audio
