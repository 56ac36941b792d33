/*
 * Moves a recordings folder, made of "buffer" and "kept", between real temporary folders and
 * compares every file before and after. A plan is made first and may be refused; Mover then runs
 * it as the app would, and a journal on disk records the move while it is under way. Recovery
 * reads that journal together with the configured folder and must leave the recordings whole in
 * one place. It is tried on hand-made half-moved folders, and then on a child process killed at
 * each step in turn. The last part checks the in-memory status of a move with a clock set by hand.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/diskspace.h"
#include "state/app_state.h"
#include "state/settings/config_file.h"
#include "state/folders/move.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

namespace fs = std::filesystem;
using folders::MoveMode;
using testing::read_text;
using testing::write_file;

constexpr std::uint64_t kGiB = 1ull << 30;

// A data folder holding the recordings: two runs and a saved replay sharing a segment with the buffer.
struct Fixture {
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    testing::TempDir root;
    fs::path data = root / "data";
    // Neither "new" nor "Rec" is created here, so a move has to make the missing parent folders
    // itself.
    fs::path to = root / "new" / "Rec";

    Fixture() {
        // Together the files hold 3000 + 2000 + 1000 bytes, plus 16 for the index line and 2 for
        // meta.json: 6018, the total that other tests expect.
        write_file(data / "buffer/run1/a.ts", std::string(3000, 'a'));
        write_file(data / "buffer/run1/b.ts", std::string(2000, 'b'));
        write_file(data / "buffer/run1/index.jsonl", "{\"file\":\"a.ts\"}\n");
        write_file(data / "buffer/run2/c.ts", std::string(1000, 'c'));
        write_file(data / "kept/k1/meta.json", "{}");
        // Two names for one file. A copy must not turn them into two separate files, and the size
        // must be counted once.
        fs::create_hard_link(data / "buffer/run1/a.ts", data / "kept/k1/a.ts");
        (void)state::load_config(data, [](std::string_view) {});
        // Taken last, when every recording is in place. Only "buffer" and "kept" are scanned, so
        // config.json beside them never enters the comparison.
        expected = files_in(data);
    }

    // Each file's path and a hash of its bytes.
    static std::map<std::string, std::size_t> files_in(const fs::path& recordings) {
        // Keys are relative to the recordings folder, so maps taken at the old and the new place
        // can be compared directly.
        std::map<std::string, std::size_t> out;
        for (const char* top : {"buffer", "kept"}) {
            std::error_code ec;
            // The error_code forms don't throw. A missing folder sets ec at once and the loop is
            // skipped, which is how a side that has been emptied gives an empty map.
            for (fs::recursive_directory_iterator it(recordings / top, ec), end; !ec && it != end; it.increment(ec)) {
                // Folders themselves aren't listed, so an empty one left behind goes unnoticed
                // here; entry_exists is used where that matters.
                if (it->is_regular_file())
                    out[fs::relative(it->path(), recordings).string()] =
                        std::hash<std::string>{}(read_text(it->path()));
            }
        }
        return out;
    }

    // What files_in found right after setup; a finished, failed or recovered move must give the
    // same map at the place where the recordings end up.
    std::map<std::string, std::size_t> expected;
};

// Answers none when the setting is absent or null, which means the recordings are in the data
// folder. Text that isn't JSON makes parse throw and so fails the test.
std::optional<std::string> configured_recordings(const fs::path& data) {
    auto text = read_text(data / "config.json");
    auto value = nlohmann::json::parse(text);
    if (!value.contains("recordingsDir") || value["recordingsDir"].is_null()) return std::nullopt;
    return value["recordingsDir"].get<std::string>();
}

struct Mover {
    state::AppState state;
    // Refers into the state above, so it has to be declared after it.
    folders::Moves& moves = state.moves;
    explicit Mover(const fs::path& data)
        : state(data, state::load_config(data, [](std::string_view) {}), data, "/clips") {}

    // Goes through a whole move in the needed order: begin gives the id, move_recordings reports
    // progress under it, and finish closes it. The id is used unchecked, so no other move may be
    // running when this is called.
    Status run(const folders::MovePlan& plan, const folders::MoveSeams& seams = {}) {
        auto id = moves.begin(plan.from.string(), plan.to.string(), plan.total_bytes);
        const auto journal = folders::journal_path(state.data_dir);
        auto moved = folders::move_recordings(plan, journal, moves, *id, state::move_home(state), seams);
        // Called for success and failure alike. Without it the move would still count as running
        // and begin would refuse the next one.
        moves.finish(*id, moved ? std::nullopt : std::optional(moved.error().message));
        return moved;
    }
};

// Looks at the entry itself without following links, so a dangling symlink still counts as being
// there. A path that can't be examined reads as absent.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Tells a renamed file from a copied one, and two hard links from two files. If stat fails, the
// zeroed struct gives 0.
ino_t inode(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// ---- The journal

TEST(MoveJournal, IsWrittenPrettyInItsKeyOrderAndReadBack) {
    // The quote in the folder name checks that the writer escapes it and the reader gets it back
    // unchanged.
    folders::Journal journal{MoveMode::copy, "/home/me/.local/share/tickreel", "/mnt/games/Tick\"reel", false};
    EXPECT_EQ(folders::journal_text(journal),
              "{\n  \"mode\": \"copy\",\n  \"from\": \"/home/me/.local/share/tickreel\",\n"
              "  \"to\": \"/mnt/games/Tick\\\"reel\",\n  \"committed\": false\n}");
    auto read = folders::read_journal(folders::journal_text(journal));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->to, journal.to);
    EXPECT_EQ(read->mode, MoveMode::copy);
}

TEST(MoveJournal, ReadingRefusesWhatIsNoJournal) {
    // Besides missing keys and broken JSON, this covers an unknown mode, a number where
    // "committed" needs a boolean, a key given twice, and text after the closing brace.
    const std::vector<std::string> bad{
        "",
        "{}",
        "not json",
        R"({"mode":"rename","from":"/a"})",
        R"({"mode":"move","from":"/a","to":"/b"})",
        R"({"mode":"copy","from":"/a","to":"/b","committed":1})",
        R"({"mode":"copy","mode":"copy","from":"/a","to":"/b"})",
        R"({"mode":"copy","from":"/a","to":"/b"} x)",
    };
    for (const auto& text : bad) EXPECT_FALSE(folders::read_journal(text)) << text;
    // Two things are tolerated: an unknown key, and a missing "committed", which reads as false.
    auto lenient = folders::read_journal(R"({"mode":"rename","from":"/a","to":"/b","extra":[1]})");
    ASSERT_TRUE(lenient);
    EXPECT_FALSE(lenient->committed);
}

// ---- Plans

TEST(MovePlan, RoomForACopyAsksTenPercentMore) {
    // 10 GB plus a tenth is 11 GB, so 10.9 GB free is too little although the files alone would
    // fit.
    const auto room = folders::check_room_for_move(10 * kGiB, static_cast<std::uint64_t>(10.9 * kGiB), "/mnt/games/T");
    ASSERT_FALSE(room);
    EXPECT_EQ(room.error().message,
              "Not enough space for the recordings in /mnt/games/T: they need 11.0 GB and that drive has 10.9 GB free");
    // Exactly the amount asked for is enough.
    EXPECT_TRUE(folders::check_room_for_move(10 * kGiB, 11 * kGiB, "/t"));
    // When the free space can't be told, the move isn't refused.
    EXPECT_TRUE(folders::check_room_for_move(10 * kGiB, std::nullopt, "/t"));
}

TEST(MovePlan, RefusalsComeInOrder) {
    Fixture f;
    folders::Moves moves(SystemClock::instance());
    fs::create_directories(f.root / "full/buffer");
    write_file(f.root / "full/buffer/x", "x");
    // An empty "buffer" in the target is no obstacle; the accepted plan at the end of this test
    // uses it.
    fs::create_directories(f.root / "emptybuf/buffer");
    write_file(f.root / "afile", "x");
    // Each target is paired with the full sentence shown to the user. The "x/.." path checks that
    // paths are normalised before they are compared, since it names the data folder itself.
    const std::vector<std::pair<fs::path, std::string>> cases{
        {"rec", "\"rec\" isn't a full path to a folder (like /mnt/games/Tickreel)"},
        {"/dev/shm/rec", "/dev/shm/rec is in a system folder; pick another one"},
        {f.root / "afile", (f.root / "afile").string() + " is a file, not a folder"},
        {f.data / "x/..", "The recordings are in " + f.data.string() + " already"},
        {f.data / "buffer/inner", (f.data / "buffer/inner").string() + " and the recordings (" +
                                      (f.data / "buffer").string() + ", " + (f.data / "kept").string() +
                                      ") can't be inside one another"},
        {f.data / "tmp/r", (f.data / "tmp/r").string() + " is in " + (f.data / "tmp").string() +
                               ", where the app deletes files by itself; pick another folder"},
        {f.root / "full",
         (f.root / "full/buffer").string() + " already has files in it; pick another folder or empty that one"},
    };
    for (const auto& [to, sentence] : cases) {
        auto plan = folders::plan_move_job(f.data, to, f.data, moves);
        ASSERT_FALSE(plan) << to;
        EXPECT_EQ(plan.error().message, sentence);
    }
    // Recordings in the root would occupy root/buffer, and the app's folder given here lies inside
    // that, so the target is refused even though it isn't the app's folder itself.
    auto onto_data = folders::plan_move_job(f.root / "other", f.root.path(), f.root / "buffer/app", moves);
    ASSERT_FALSE(onto_data);
    EXPECT_EQ(onto_data.error().message, f.root.path().string() +
                                             " would put the recordings on top of the app's own folder (" +
                                             (f.root / "buffer/app").string() + ")");
    auto fine = folders::plan_move_job(f.data, f.root / "emptybuf", f.data, moves);
    ASSERT_TRUE(fine) << fine.error().message;
    EXPECT_TRUE(fine->same_volume);
    // The name of a.ts under "kept" adds nothing, being a hard link to a file already counted.
    EXPECT_EQ(fine->total_bytes, 6018u);  // a.ts once, b, c, the index line, meta.json
}

TEST(MovePlan, AnUnfinishedEarlierMoveRefusesTheNext) {
    Fixture f;
    folders::Moves moves(SystemClock::instance());
    // A move back that can't finish: the same run folder on both sides.
    write_file(f.to / "buffer/run1/z.ts", "z");
    // Written by hand to stand for a move that broke off. With run1 on both sides it can't be
    // settled, so it keeps blocking new plans.
    ASSERT_TRUE(folders::write_move_journal({MoveMode::rename, f.data, f.to, false}, folders::journal_path(f.data)));
    auto plan = folders::plan_move_job(f.data, f.root / "elsewhere", f.data, moves);
    ASSERT_FALSE(plan);
    EXPECT_TRUE(plan.error().message.starts_with("An earlier move of the recordings isn't finished"));
}

// ---- Moves on real folders

TEST(Move, OneDeviceRenamesAndBackToTheDataFolderUnsetsTheSetting) {
    Fixture f;
    Mover mover(f.data);
    auto plan = folders::plan_move_job(f.data, f.to, f.data, mover.moves);
    ASSERT_TRUE(plan) << plan.error().message;
    // A rename keeps the inode and a copy makes a new one, so comparing it afterwards proves that
    // no bytes were copied.
    const ino_t before = inode(f.data / "buffer/run1/a.ts");
    ASSERT_TRUE(mover.run(*plan));
    EXPECT_EQ(Fixture::files_in(f.to), f.expected);
    EXPECT_EQ(inode(f.to / "buffer/run1/a.ts"), before);
    EXPECT_FALSE(entry_exists(f.to / "tickreel-moving"));
    EXPECT_FALSE(entry_exists(folders::journal_path(f.data)));
    EXPECT_EQ(configured_recordings(f.data), f.to.string());
    // The running app must use the new folder at once, so the path held in memory is checked as
    // well as config.json.
    EXPECT_EQ(folders::read_folder(mover.state.kept_dir), f.to / "kept");
    auto status = mover.moves.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, folders::MoveState::done);
    EXPECT_EQ(status->bytes_done, status->bytes_total);

    // The way back swaps the first two paths, while the third, the app's own folder, stays the
    // same. Returning there must remove the setting rather than store the data folder's path in
    // it.
    auto back = folders::plan_move_job(f.to, f.data, f.data, mover.moves);
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_TRUE(mover.run(*back));
    EXPECT_EQ(Fixture::files_in(f.data), f.expected);
    EXPECT_EQ(configured_recordings(f.data), std::nullopt);
}

// The state that every finished copy must reach: the same bytes in the new place, a.ts again one
// file under two names, the old folders gone, no working folder or journal left, and the setting
// switched.
void expect_copied_and_linked_again(const Fixture& f) {
    EXPECT_EQ(Fixture::files_in(f.to), f.expected);
    EXPECT_EQ(inode(f.to / "buffer/run1/a.ts"), inode(f.to / "kept/k1/a.ts"));
    EXPECT_FALSE(entry_exists(f.data / "buffer"));
    EXPECT_FALSE(entry_exists(f.data / "kept"));
    EXPECT_FALSE(entry_exists(f.to / "tickreel-moving"));
    EXPECT_FALSE(entry_exists(folders::journal_path(f.data)));
    EXPECT_EQ(configured_recordings(f.data), f.to.string());
}

TEST(Move, ACopyPlanCopiesLinksAgainAndDeletesTheOld) {
    Fixture f;
    Mover mover(f.data);
    auto plan = folders::plan_move_job(f.data, f.to, f.data, mover.moves);
    ASSERT_TRUE(plan);
    // Both folders are on one device, so the plan would choose renaming; changing the flag runs
    // the copy path without a second drive.
    plan->same_volume = false;
    ASSERT_TRUE(mover.run(*plan));
    expect_copied_and_linked_again(f);
}

TEST(Move, ARenameAcrossDevicesFallsToTheCopy) {
    Fixture f;
    Mover mover(f.data);
    auto plan = folders::plan_move_job(f.data, f.to, f.data, mover.moves);
    ASSERT_TRUE(plan);
    folders::MoveSeams seams;
    int refused = 0;
    seams.renames.rename = [&](const char* from, const char* to) {
        // A copy is built in "tickreel-moving" inside the target and then renamed into place.
        // Those renames stay on one device and must really happen, so only the others are refused.
        if (std::string_view(from).find("tickreel-moving") != std::string_view::npos) return ::rename(from, to);
        ++refused;
        // rename reports its reason through errno, and EXDEV is what it gives across file systems;
        // the -1 alone wouldn't tell this from another failure.
        errno = EXDEV;
        return -1;
    };
    ASSERT_TRUE(mover.run(*plan, seams));
    // One refusal is enough to switch to copying; the second folder isn't tried by rename first.
    EXPECT_EQ(refused, 1);
    expect_copied_and_linked_again(f);
}

// A tmpfs mounted for the test's life, when this process may mount one.
class ScratchFileSystem {
public:
    // Mounting usually needs privileges. A failure is kept as text instead of thrown, so that the
    // test can skip and say why.
    ScratchFileSystem(const fs::path& at, const char* options) : at_(at) {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) failure_ = std::strerror(errno);
    }
    ~ScratchFileSystem() {
        // Unmounts only what was mounted here. MNT_DETACH takes the mount out of the tree at once,
        // even if something on it is still in use.
        if (failure_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    const std::string& failure() const { return failure_; }

private:
    fs::path at_;
    std::string failure_;
};

TEST(Move, ToAnotherFileSystem) {
    Fixture f;
    // Declared after the fixture so that it is destroyed first: the mount has to be gone before
    // the temporary folder under it is deleted.
    ScratchFileSystem mnt(f.root / "mnt", "size=32m");
    if (!mnt.failure().empty())
        GTEST_SKIP() << "Can't mount a tmpfs here (" << mnt.failure() << "); the copy to another drive is untested";
    f.to = f.root / "mnt/Tickreel";
    Mover mover(f.data);
    auto plan = folders::plan_move_job(f.data, f.to, f.data, mover.moves);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_FALSE(plan->same_volume);
    EXPECT_TRUE(plan->links_ok);
    ASSERT_TRUE(mover.run(*plan));
    expect_copied_and_linked_again(f);
    // Progress ends at the planned total, so the shared a.ts is counted once while copying too.
    EXPECT_EQ(mover.moves.status()->bytes_done, 6018u);

    // Put in place only after the real move. The way back needs 6018 bytes and a tenth, about
    // 6620, more than either number given here.
    platform::ScopedDiskSpaceSource full([](const fs::path&) { return platform::DiskSpace{100, 1000}; });
    auto refused = folders::plan_move_job(f.to, f.data, f.data, mover.moves);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Not enough space for the recordings in " + f.data.string()));
}

TEST(Move, AFailedCopyLeavesNothingBehind) {
    Fixture f;
    // 4 KiB can't hold the 6018 bytes of the fixture, so the copy is bound to fail partway.
    ScratchFileSystem mnt(f.root / "mnt", "size=4k");
    if (!mnt.failure().empty()) GTEST_SKIP() << "Can't mount a tmpfs here (" << mnt.failure() << ")";
    f.to = f.root / "mnt/Tickreel";
    Mover mover(f.data);
    // The drive claims room enough, and then fills up during the copy.
    platform::ScopedDiskSpaceSource roomy([](const fs::path&) { return platform::DiskSpace{kGiB, kGiB}; });
    auto plan = folders::plan_move_job(f.data, f.to, f.data, mover.moves);
    ASSERT_TRUE(plan) << plan.error().message;
    auto moved = mover.run(*plan);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().message.starts_with("Can't copy " + f.data.string())) << moved.error().message;
    EXPECT_TRUE(moved.error().message.ends_with("No space left on device (os error 28)")) << moved.error().message;
    EXPECT_FALSE(entry_exists(f.to / "tickreel-moving"));
    EXPECT_FALSE(entry_exists(folders::journal_path(f.data)));
    // The old recordings must survive untouched, and the setting checked below must still point to
    // them.
    EXPECT_EQ(Fixture::files_in(f.data), f.expected);
    EXPECT_EQ(mover.moves.status()->state, folders::MoveState::failed);
    EXPECT_EQ(configured_recordings(f.data), std::nullopt);
}

// ---- Finishing an interrupted move

struct JournalCase {
    std::string name;
    // The table leaves both paths empty, because the fixture's folders exist only once a case
    // runs; the loop fills them in.
    folders::Journal journal;
    // Puts the files where a move broken off at that point would have left them.
    std::function<void(const Fixture&)> arrange;
    // Tells whether the settings already named the new folder when the move broke off.
    bool settings_at_new;
    bool recordings_in_new;  // else in `from`
};

TEST(MoveRecovery, JournalCasesEndInOneFolder) {
    auto rename_buffer = [](const Fixture& f) {
        fs::create_directories(f.to);
        fs::rename(f.data / "buffer", f.to / "buffer");
    };
    // The stage where the copy is whole, marked by complete.json, but only "buffer" has been moved
    // out of the working folder and "kept" still waits there.
    auto copy_then_place_buffer = [](const Fixture& f) {
        fs::create_directories(f.to / "tickreel-moving");
        fs::copy(f.data / "buffer", f.to / "tickreel-moving/buffer", fs::copy_options::recursive);
        fs::copy(f.data / "kept", f.to / "tickreel-moving/kept", fs::copy_options::recursive);
        write_file(f.to / "tickreel-moving/complete.json", "{}");
        fs::rename(f.to / "tickreel-moving/buffer", f.to / "buffer");
    };
    // The copy stopped before "kept" and before complete.json, so the working folder holds only
    // part of the recordings.
    auto copy_incomplete = [](const Fixture& f) {
        fs::create_directories(f.to / "tickreel-moving");
        fs::copy(f.data / "buffer", f.to / "tickreel-moving/buffer", fs::copy_options::recursive);
    };
    // Both folders are placed and the old ones still exist, so the recordings are there twice
    // until recovery removes one side.
    auto copy_placed = [&](const Fixture& f) {
        copy_then_place_buffer(f);
        fs::rename(f.to / "tickreel-moving/kept", f.to / "kept");
    };
    const std::vector<JournalCase> cases{
        {"rename, buffer moved, settings old", {MoveMode::rename, {}, {}, false}, rename_buffer, false, false},
        {"rename, both moved, settings new",
         {MoveMode::rename, {}, {}, false},
         [](const Fixture& f) {
             fs::create_directories(f.to);
             fs::rename(f.data / "buffer", f.to / "buffer");
             fs::rename(f.data / "kept", f.to / "kept");
         },
         true,
         true},
        {"copy, buffer placed, settings old", {MoveMode::copy, {}, {}, false}, copy_then_place_buffer, false, false},
        {"copy, no complete.json", {MoveMode::copy, {}, {}, false}, copy_incomplete, false, false},
        {"copy committed", {MoveMode::copy, {}, {}, true}, copy_placed, true, true},
        {"copy, settings new, not committed", {MoveMode::copy, {}, {}, false}, copy_placed, true, true},
    };
    // In every row the outcome follows the settings: if they name the old folder the move is
    // undone, and if they name the new one it is completed. For example, with "buffer" renamed and
    // the settings still old, "buffer" has to come back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto journal = c.journal;
        journal.from = f.data;
        journal.to = f.to;
        c.arrange(f);
        ASSERT_TRUE(folders::write_move_journal(journal, folders::journal_path(f.data)));
        // The second argument is the folder the settings name, which decides the direction.
        folders::finish_interrupted_move(f.data, c.settings_at_new ? f.to : f.data);
        EXPECT_FALSE(entry_exists(folders::journal_path(f.data)));
        EXPECT_FALSE(entry_exists(f.to / "tickreel-moving"));
        const fs::path here = c.recordings_in_new ? f.to : f.data;
        const fs::path there = c.recordings_in_new ? f.data : f.to;
        EXPECT_EQ(Fixture::files_in(here), f.expected);
        // No recording may remain on the other side, or the same run would exist in two places.
        EXPECT_TRUE(Fixture::files_in(there).empty());
    }
}

TEST(MoveRecovery, AMergeThatMeetsTheSameRunKeepsTheJournal) {
    Fixture f;
    // run1 now exists on both sides with different files, so neither can take the other's place
    // without losing something. run3 exists only in the new folder and has no such conflict.
    write_file(f.to / "buffer/run1/z.ts", "z");
    write_file(f.to / "buffer/run3/y.ts", "y");
    fs::remove_all(f.data / "buffer/run2");
    ASSERT_TRUE(folders::write_move_journal({MoveMode::rename, f.data, f.to, false}, folders::journal_path(f.data)));
    folders::finish_interrupted_move(f.data, f.data);
    // Keeping the journal means that the unfinished move is still known at the next start.
    EXPECT_TRUE(entry_exists(folders::journal_path(f.data)));
    EXPECT_TRUE(entry_exists(f.to / "buffer/run1/z.ts"));
}

TEST(MoveRecovery, NoJournalOnlyClearsALeftoverMovingFolderAndABadJournalIsKeptAside) {
    Fixture f;
    // With no journal, no move can be under way, so a leftover working folder is rubbish and is
    // deleted.
    write_file(f.data / "tickreel-moving/buffer/x.ts", "x");
    folders::finish_interrupted_move(f.data, f.data);
    EXPECT_FALSE(entry_exists(f.data / "tickreel-moving"));

    for (const std::string text : {"{}", "not json"}) {
        // Written anew in each round, since the call above deleted it.
        write_file(f.data / "tickreel-moving/buffer/x.ts", "x");
        write_file(folders::journal_path(f.data), text);
        folders::finish_interrupted_move(f.data, f.data);
        EXPECT_FALSE(entry_exists(folders::journal_path(f.data)));
        // The unreadable journal is renamed with its text intact. The second round expects its own
        // text here, so an earlier .bad file has to be replaced.
        EXPECT_EQ(read_text(f.data / "recordings-move.json.bad"), text);
        EXPECT_TRUE(entry_exists(f.data / "tickreel-moving/buffer/x.ts"));  // half-moved folders are left alone
        EXPECT_EQ(Fixture::files_in(f.data), f.expected);
    }
}

// ---- Kill points

std::optional<std::string> child_argument() {
    for (const auto& arg : ::testing::internal::GetArgvs()) {
        // 13 is the length of "--move-child=", so what remains is the value alone.
        if (arg.starts_with("--move-child=")) return arg.substr(13);
    }
    return std::nullopt;
}

// Run again as a child: moves the fixture under the given root and kills itself at the given step.
TEST(MoveKill, Child) {
    auto arg = child_argument();
    if (!arg) GTEST_SKIP() << "runs only as the kill test's child";
    std::istringstream in(*arg);
    std::string root, mode;
    int kill_at = 0;
    // The argument has the form root,mode,step, so the root path must not contain a comma.
    std::getline(in, root, ',');
    std::getline(in, mode, ',');
    in >> kill_at;
    const fs::path data = fs::path(root) / "data";
    const fs::path to = fs::path(root) / "new" / "Rec";
    Mover mover(data);
    auto plan = folders::plan_move_job(data, to, data, mover.moves);
    ASSERT_TRUE(plan);
    // The mode decides between renaming and copying, whatever the plan found out about the
    // devices.
    plan->same_volume = mode == "rename";
    int steps = 0;
    folders::MoveSeams seams;
    seams.reached = [&](std::string_view) {
        // Steps count from 1. SIGKILL can't be caught and no destructor runs, so the disk stays as
        // a sudden end leaves it. If the number is past the last step, the move completes and the
        // child exits normally.
        if (++steps == kill_at) ::raise(SIGKILL);
    };
    ASSERT_TRUE(mover.run(*plan, seams));
}

// Answers the child's wait status.
int run_child(const fs::path& root, const std::string& mode, int kill_at) {
    // The running test program itself. This and the argument strings are made before the fork, so
    // the child has nothing to do but exec.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=MoveKill.Child";
    const std::string arg = "--move-child=" + root.string() + "," + mode + "," + std::to_string(kill_at);
    pid_t pid = ::fork();
    // If exec fails, _exit ends the child at once. Otherwise it would go on in the parent's test
    // and delete the fixture's folder.
    if (pid == 0) {
        ::execl(self.c_str(), self.c_str(), filter.c_str(), arg.c_str(), "--gtest_brief=1",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(MoveKill, EveryStepOfAKilledMoveIsFinishedOrUndoneAtTheNextStart) {
    for (const std::string mode : {"rename", "copy"}) {
        int killed = 0;
        // No upper bound is needed: the loop ends with the first child that finishes its move
        // without being killed.
        for (int kill_at = 1;; ++kill_at) {
            SCOPED_TRACE(mode + " killed at step " + std::to_string(kill_at));
            Fixture f;
            const int status = run_child(f.root.path(), mode, kill_at);
            const bool was_killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            // Only a kill or a clean exit is accepted. Any other ending, such as a failed check in
            // the child, stops the test.
            ASSERT_TRUE(was_killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
            // Read from disk as a fresh start would do, so the child's saved setting decides where
            // the recordings are expected.
            const auto configured = configured_recordings(f.data);
            const fs::path here = configured ? fs::path(*configured) : f.data;
            const fs::path there = configured ? f.data : f.to;
            folders::finish_interrupted_move(f.data, here);
            EXPECT_EQ(Fixture::files_in(here), f.expected);
            EXPECT_TRUE(Fixture::files_in(there).empty());
            EXPECT_FALSE(entry_exists(folders::journal_path(f.data)));
            EXPECT_FALSE(entry_exists(f.to / "tickreel-moving"));
            // Leaves only after the checks above, so that the completed move is checked as well.
            if (!was_killed) break;
            ++killed;
        }
        // journal, placed ×2, settings, committed; the copy adds 6 files, complete and 2 deletions
        EXPECT_EQ(killed, mode == "rename" ? 5 : 14) << mode;
    }
}

}  // namespace
}  // namespace tickreel

namespace tickreel {
namespace {

TEST(MoveStatus, OneMoveAtATimeShownForUnderAMinuteAfterItsEnd) {
    ManualClock clock;
    folders::Moves moves(clock);
    // Without a move the viewer's value is JSON null, not an object with empty fields.
    EXPECT_EQ(folders::move_status_value(moves.status()), nlohmann::json());
    auto id = moves.begin("/a", "/b", 10);
    ASSERT_TRUE(id);
    // Refused although the target differs: a running move blocks any other.
    EXPECT_FALSE(moves.begin("/a", "/c", 10));
    EXPECT_TRUE(folders::is_moving(moves));
    // The keys come out in alphabetical order because nlohmann::json keeps its objects sorted, so
    // the text can be compared as a whole.
    EXPECT_EQ(folders::move_status_value(moves.status()).dump(),
              R"({"bytesDone":0,"bytesTotal":10,"error":null,"from":"/a","state":"running","to":"/b"})");
    { folders::MoveGuard dropped(moves, *id); }
    // The guard went out of scope with the move still running, and its destructor ended the move
    // as failed. This keeps an early return or an exception from blocking later moves.
    EXPECT_FALSE(folders::is_moving(moves));
    EXPECT_EQ(moves.status()->error, "The move stopped unexpectedly");
    moves.finish(*id, std::nullopt);  // ended already: nothing changes
    EXPECT_EQ(moves.status()->state, folders::MoveState::failed);
    // The clock hasn't moved since the move ended, so this is 59'999 ms after it and the status
    // still shows; one more millisecond makes a full minute and it is gone.
    clock.advance(59'999);
    EXPECT_TRUE(moves.status());
    clock.advance(1);
    EXPECT_FALSE(moves.status());

    auto next = moves.begin("/a", "/c", 1);
    ASSERT_TRUE(next);
    // Ids aren't reused, so a late call with the old id can't touch the new move.
    EXPECT_GT(*next, *id);
    // Forgetting drops a move at once, even a running one, without the minute of display that
    // finish leaves.
    moves.forget(*next);
    EXPECT_FALSE(moves.status());
    EXPECT_FALSE(folders::is_moving(moves));
}

}  // namespace
}  // namespace tickreel
