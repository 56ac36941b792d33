/*
 * Checks how a profile is named on the command line, how the profile list is parsed, and what the
 * check says about a profile's settings. Settings are built in memory, so no RuneLite folder or
 * process is involved. They go with the app's port into check_steps, which returns steps holding a
 * status, ticked or unticked items, and notes; the helpers pick out a step by its id. When there
 * are no settings to judge, cant_tell_steps gives the same number of steps, with one sentence as
 * the reason.
 */
#include <gtest/gtest.h>

#include <variant>

#include "runelite/check.h"
#include "runelite/profiles.h"

namespace tickreel::runelite {
namespace {

constexpr std::uint16_t kPort = 37717;

// Goes through the properties parser and its set function, so the entries have the form the check
// gets from a real file. An empty list stands for a profile in which nothing was ever changed.
Settings settings_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto file = runelite_props::parse("").value();
    for (const auto& [k, v] : pairs) runelite_props::set(file, k, v);
    return file.entries;
}

// Returns a reference into `steps`, so the caller must keep the vector in a variable. An unknown
// id throws, which fails the test with a message instead of reading past the end.
const CheckStep& step(const std::vector<CheckStep>& steps, std::string_view id) {
    for (const auto& s : steps)
        if (s.id == id) return s;
    throw std::runtime_error("no step");
}

std::vector<std::pair<std::string, bool>> items(const CheckStep& s) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& i : s.items) out.emplace_back(i.text, i.ok);
    return out;
}

// A later occurrence wins even when it names nothing: "--profile=Pvm" followed by "--profile" or
// "--profile=" gives no profile. An argument that is itself the option isn't taken as the name for
// the one before it, so "--profile", "--profile=Pvm" gives Pvm. One dash or a capital P doesn't
// count.
TEST(ProfileOption, EachOccurrenceReplacesTheOneBefore) {
    using Args = std::vector<std::string>;
    const struct {
        Args args;
        std::optional<std::string> option;
    } cases[] = {
        {{"--profile", "Pvm"}, "Pvm"},
        {{"--profile=Pvm"}, "Pvm"},
        {{"--profile", "--profile=Pvm"}, "Pvm"},
        {{"--profile=Pvm", "--profile"}, std::nullopt},
        {{"--profile=Pvm", "--profile="}, std::nullopt},
        {{"-profile", "Pvm", "--Profile=Pvm"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(profile_option(c.args), c.option) << c.args.size();
}

// Syntax is judged over the whole text before any profile is: a list whose profile lacks its id,
// followed by a broken "x":, is reported as not being JSON. A repeated key is refused at the top
// level and within a profile, and so is text after the closing brace. Unknown keys are passed
// over, and an empty list is a valid result.
TEST(ProfilesFile, ReadsEachProfileOrSaysWhatIsWrong) {
    const struct {
        const char* text;
        std::variant<std::vector<std::int64_t>, std::string> want;  // the profiles' ids, or the failure
    } cases[] = {
        {R"({"profiles":[{"id":1,"name":"a"},{"id":2,"name":"b","sync":true,"defaultForRsProfiles":["x"]}]})",
         std::vector<std::int64_t>{1, 2}},
        {R"({"other":{"deep":[1,2]},"profiles":[]})", std::vector<std::int64_t>{}},
        {R"([{"id":1,"name":"a"}])", "not a JSON object"},
        {R"({"profiles":[{"id":1,"name":"a"}],"profiles":[]})", "not a JSON object"},
        {R"({"profiles":[{"id":1,"name":"a","id":2}]})", "not a JSON object"},
        {R"({"profiles":[{"id":1,"name":"a"}]} x)", "not a JSON object"},
        {R"({"profiles":[{"name":"a"}],"x":})", "not a JSON object"},
        {R"({"other":1})", "no list of profiles"},
        {R"({"profiles":{"id":1}})", "no list of profiles"},
        {R"({"profiles":[{"id":1,"name":"a"},{"name":"b"},{"id":"c"}]})", "a profile lacks its id or name"},
        {R"({"profiles":[{"id":1.5,"name":"a"}]})", "a profile's id isn't a whole number"},
    };
    for (const auto& c : cases) {
        const auto read = parse_profiles(c.text);
        if (const auto* failure = std::get_if<std::string>(&c.want)) {
            // Has to stop the test, because the next line reads error(), which may only be done
            // when there is no value.
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error(), *failure) << c.text;
            continue;
        }
        // The text after << is evaluated only when the assertion fails, so error() isn't touched
        // on a successful read.
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        std::vector<std::int64_t> ids;
        for (const auto& p : *read) ids.push_back(p.id);
        EXPECT_EQ(ids, std::get<std::vector<std::int64_t>>(c.want)) << c.text;
    }
}

// Missing keys are judged by the plugins' defaults. That is why "Send Image off" is unticked
// although nothing turned it on. The items are compared in order, as they are shown.
TEST(RuneliteCheck, AFreshProfile) {
    auto steps = check_steps(settings_of({}), kPort);
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(step(steps, "dinkKills").status, "notSet");
    EXPECT_EQ(items(step(steps, "dinkKills")), (std::vector<std::pair<std::string, bool>>{
                                                   {"Dink from the Plugin Hub", false},
                                                   {"Enable Kill Count on", false},
                                                   {"Kill Count Interval 1", false},
                                                   {"Send Image off", false},
                                                   {"Kill Count Webhook Override has the app's address", false}}));
    // The dink step can't be judged until the plugin is there, so it carries a note with the
    // reason instead of counting as not set.
    EXPECT_EQ(step(steps, "dink").status, "cantTell");
    EXPECT_EQ(step(steps, "dink").notes.at(0).text, "Dink isn't installed and turned on yet");
    EXPECT_EQ(step(steps, "tickButton").status, "notSet");
}

// One profile that brings out the notes of three steps. The kill-count step still counts as set
// with an interval of 0, so 1 isn't the only value accepted.
TEST(RuneliteCheck, NotesOfTheDinkSteps) {
    auto steps = check_steps(
        settings_of({{"runelite.externalPlugins", "dink"},
                     {"dinkplugin.killCountWebhook", "http://127.0.0.1:37717/dink\nhttps://discord.com/api/webhooks/1"},
                     {"dinkplugin.killCountEnabled", "true"},
                     {"dinkplugin.killCountInterval", "0"},
                     {"dinkplugin.killCountSendImage", "false"},
                     {"dinkplugin.leaguesWebhook", "https://discord.com/l"},
                     {"dinkplugin.deathWebhook", "http://127.0.0.1:37717/dink\nhttps://example.org/x"},
                     {"dinkplugin.ignoredNames", "first; second,\n"},
                     {"dinkplugin.nameFilterMode", "ALLOW"}}),
        kPort);
    const auto& kills = step(steps, "dinkKills");
    EXPECT_EQ(kills.status, "set");
    // The number is checked first because the lines below index without a bounds check.
    ASSERT_EQ(kills.notes.size(), 2u);
    EXPECT_EQ(kills.notes[0].text,
              "The Kill Count Webhook Override also has a Discord webhook: every kill goes there too");
    EXPECT_TRUE(kills.notes[0].warn);
    EXPECT_EQ(kills.notes[1].text,
              "On Leagues worlds Dink sends kill counts and deaths to its Leagues Webhook Override instead");
    const auto& deaths = step(steps, "dinkDeaths");
    // Of the two addresses in the Death Webhook Override one is the app's, so one other remains.
    // It isn't a Discord address, and the note only informs.
    EXPECT_EQ(deaths.notes.at(0).text, "Also goes to your 1 other webhook");
    EXPECT_FALSE(deaths.notes.at(0).warn);
    const auto& filter = step(steps, "dink");
    EXPECT_EQ(filter.status, "cantTell");
    // The names are split at semicolons, commas and line breaks, and blank pieces are dropped:
    // "first; second,\n" gives 2. The note depends on ALLOW, the mode in which only listed names
    // get through.
    EXPECT_EQ(filter.notes.at(0).text,
              "Filtered RSNs lets only 2 names through: make sure the account you play is one of them");
}

// Each step has to carry the sentence, because the steps are the only thing this function returns.
TEST(RuneliteCheck, CantTellStepsCarryTheSentence) {
    auto steps = cant_tell_steps("No RuneLite settings in /x");
    ASSERT_EQ(steps.size(), 7u);
    for (const auto& s : steps) {
        EXPECT_EQ(s.status, "cantTell");
        EXPECT_EQ(s.notes.at(0).text, "No RuneLite settings in /x");
    }
}

}  // namespace
}  // namespace tickreel::runelite
