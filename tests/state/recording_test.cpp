/*
 * Checks the switch between recording, paused and stopped, along with its three side effects: the
 * saved setting, the tray refresh and the log line. The state is made of two flags, a saved one
 * for enabled and one in memory for paused. A change that takes effect refreshes the tray and logs
 * once, while a request that changes nothing leaves no trace. Each test sets the starting state
 * directly and then calls the switch or the end of a pause.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "log_capture.h"
#include "state/app_state.h"
#include "state/recording.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

namespace fs = std::filesystem;
using state::RecordingState;

// None means that no file was written, which the table tells apart from a saved false. A file
// without the key makes at() throw and so fails the test.
std::optional<bool> saved_switch(const fs::path& data) {
    if (!fs::exists(data / "config.json")) return std::nullopt;
    auto doc = nlohmann::json::parse(testing::read_text(data / "config.json"));
    return doc.at("recordingEnabled").get<bool>();
}

struct SwitchCase {
    RecordingState current;
    RecordingState request;
    RecordingState result;
    std::optional<bool> written;  // config.json's recordingEnabled afterwards; none: no file written
    std::string line;             // empty: nothing logged
};

// Puts `st` into `s` without going through the switch (no file, no log).
void put(state::AppState& st, RecordingState s) {
    // Sets both flags every time, so nothing of an earlier state remains: Paused is enabled plus
    // paused, and Stopped clears both.
    st.settings.recording_enabled = s != RecordingState::Stopped;
    st.paused = s == RecordingState::Paused;
}

TEST(Recording, SwitchTable) {
    // The file is written only when recording goes on or off. Pausing and resuming leave the saved
    // setting alone, and so does a request for the current state. Pausing while stopped is
    // refused: the state stays Stopped, with no file and no log line.
    const SwitchCase cases[] = {
        {RecordingState::Recording, RecordingState::Paused, RecordingState::Paused, std::nullopt,
         "Recording paused from the tray"},
        {RecordingState::Recording, RecordingState::Stopped, RecordingState::Stopped, false,
         "Recording stopped from the tray"},
        {RecordingState::Paused, RecordingState::Recording, RecordingState::Recording, std::nullopt,
         "Recording resumed from the tray"},
        {RecordingState::Paused, RecordingState::Stopped, RecordingState::Stopped, false,
         "Recording stopped from the tray"},
        {RecordingState::Stopped, RecordingState::Recording, RecordingState::Recording, true,
         "Recording started from the tray"},
        {RecordingState::Stopped, RecordingState::Paused, RecordingState::Stopped, std::nullopt, ""},
        {RecordingState::Recording, RecordingState::Recording, RecordingState::Recording, std::nullopt, ""},
        {RecordingState::Paused, RecordingState::Paused, RecordingState::Paused, std::nullopt, ""},
        {RecordingState::Stopped, RecordingState::Stopped, RecordingState::Stopped, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(state::recording_state_text(c.current)) + " -> " +
                                 std::string(state::recording_state_text(c.request));
        // A new folder for each row, as a config.json from the row before would be taken for this
        // row's.
        testing::TempDir dir;
        int refreshes = 0;
        {
            state::AppState st(dir.path(), state::Config{}, dir / "rec", dir / "clips");
            state::TrayRefresh tray;
            tray.install([&] { ++refreshes; });
            put(st, c.current);
            state::set_recording(st, tray, c.request, "the tray");
            EXPECT_EQ(state::recording_state(st), c.result) << what;
            EXPECT_EQ(saved_switch(dir.path()), c.written) << what;
            // The empty line stands for "nothing happened" here too: one refresh for a change,
            // none otherwise.
            EXPECT_EQ(refreshes, c.line.empty() ? 0 : 1) << what;
        }
        // The row runs a second time to collect its log lines, and must start without a file
        // again, as the first run did.
        fs::remove(dir / "config.json");
        auto lines = testing::logged_lines([&] {
            state::AppState st(dir.path(), state::Config{}, dir / "rec", dir / "clips");
            put(st, c.current);
            // No callback is installed in this one, so the switch also has to work without a tray.
            state::set_recording(st, state::TrayRefresh{}, c.request, "the tray");
        });
        EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << what;
    }
}

TEST(Recording, EndOfPauseOnlyEndsAPause) {
    testing::TempDir dir;
    state::AppState st(dir.path(), state::Config{}, dir / "rec", dir / "clips");
    int refreshes = 0;
    state::TrayRefresh tray;
    tray.install([&] { ++refreshes; });
    put(st, RecordingState::Paused);
    state::end_pause(st, tray, "RuneLite opened");
    EXPECT_EQ(state::recording_state(st), RecordingState::Recording);
    EXPECT_EQ(refreshes, 1);
    // Ending a pause doesn't touch the saved setting, so no file may appear.
    EXPECT_FALSE(fs::exists(dir / "config.json"));

    put(st, RecordingState::Stopped);
    state::end_pause(st, tray, "RuneLite closed");
    EXPECT_EQ(state::recording_state(st), RecordingState::Stopped);
    // Still one: the call on a stopped recorder did nothing, so the tray wasn't refreshed again.
    EXPECT_EQ(refreshes, 1);

    auto lines = testing::logged_lines([&] {
        put(st, RecordingState::Paused);
        state::end_pause(st, tray, "RuneLite closed");
        // The pause is over by now, so this second call must stay silent.
        state::end_pause(st, tray, "RuneLite closed");
        put(st, RecordingState::Stopped);
        st.paused = true;  // the flag alone means nothing while stopped
        state::end_pause(st, tray, "RuneLite opened");
    });
    // One line for three calls: the first ended a pause, the second found none, and the third met
    // a stopped recorder.
    EXPECT_EQ(lines, std::vector<std::string>{"Pause ended: RuneLite closed"});
}

TEST(Recording, AFailedSaveIsLoggedAndTheSwitchStays) {
    testing::TempDir dir;
    // It holds an entry of its own, so a file can neither be opened for writing there nor be
    // renamed over it, and the save has to fail.
    fs::create_directories(dir / "config.json/inside");  // a folder where the file should be
    auto lines = testing::logged_lines([&] {
        state::AppState st(dir.path(), state::Config{}, dir / "rec", dir / "clips");
        put(st, RecordingState::Recording);
        state::set_recording(st, state::TrayRefresh{}, RecordingState::Stopped, "the viewer");
        // Ends the process on the spot with status 3 if the switch fell back because of the failed
        // save.
        if (state::recording_state(st) != RecordingState::Stopped) std::_Exit(3);
    });
    // The failure is logged before the change, and the change is still announced, since recording
    // did stop.
    ASSERT_EQ(lines.size(), 2u) << lines[0];
    EXPECT_TRUE(lines[0].starts_with("Couldn't save the recording switch: ")) << lines[0];
    EXPECT_EQ(lines[1], "Recording stopped from the viewer");
}

TEST(Recording, StateTexts) {
    EXPECT_EQ(state::recording_state_from_text("paused"), RecordingState::Paused);
    // The texts are matched exactly, so a capital letter gives none and not a guess.
    EXPECT_EQ(state::recording_state_from_text("Paused"), std::nullopt);
    EXPECT_EQ(state::recording_state_text(RecordingState::Stopped), "stopped");
}

}  // namespace
}  // namespace tickreel
