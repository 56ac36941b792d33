#include <gtest/gtest.h>

#include <string>

#include "diagnostics/name_match.h"
#include "diagnostics/private_names.h"
#include "diagnostics/redact.h"

namespace tickreel::diagnostics {
namespace {

// A machine of the user kestrel, whose character is Gold Finch.
PrivateNames kestrel() {
    PrivateFacts facts;
    facts.user = "kestrel";
    facts.home = "/home/kestrel/";
    facts.host = "falconhost.lan";
    facts.os_id = "debian";
    return collect_private_names(facts, {"Gold Finch"});
}

struct Case {
    const char* text;
    const char* expected;
};

TEST(Redact, TakesEveryPrivateDetailOut) {
    const Case cases[] = {
        {"", ""},
        {"nothing private here", "nothing private here"},
        // Stage 1: addresses.
        {"See https://example.com/a?id=1.", "See https://example.com/a?id=1."},
        {"https://example.com/a?monkey=1#frag", "https://example.com/a?<redacted>"},
        {"https://example.com/a?page=2", "https://example.com/a?page=2"},
        {"https://example.com/cb?access_token=abc123&x=1", "https://example.com/cb?<redacted>"},
        {"http://127.0.0.1:37717/api?token=1", "http://127.0.0.1:37717/api?token=1"},
        {"http://127.0.0.1:37717/WebHook", "<webhook URL>"},
        {"HTTP://LOCALHOST/x?key=1 and http://[::1]:80/?key=2", "HTTP://LOCALHOST/x?key=1 and http://[::1]:80/?key=2"},
        {"post to https://discord.com/api/webhooks/1234/SeCrEtToKeN now", "post to <webhook URL> now"},
        {"https://user:password@example.com/x", "https://<redacted>@example.com/x"},
        {"https://example.com/cb#access_token=abc&state=1", "https://example.com/cb#<redacted>"},
        {"https://example.com/page#section-2", "https://example.com/page#section-2"},
        // Stage 2: webhook paths without a scheme.
        {"(discord.com/api/webhooks/123/abc)", "(<webhook URL>)"},
        // Stages 3 to 5: the home folder, user folders and the user's names.
        {"/home/kestrel/.local/share/tickreel/app.log", "~/.local/share/tickreel/app.log"},
        {"/home/kestrels/x", "/home/<user>/x"},
        {"/run/media/kestrel/Games/Tickreel", "/run/media/<user>/Games/Tickreel"},
        {"/media/usb/x", "/media/<user>/x"},
        {"C:\\Users\\Public\\Documents and D:\\Users\\All Users\\x",
         "C:\\Users\\Public\\Documents and D:\\Users\\All Users\\x"},
        {"C:\\Users\\Someone\\x", "C:\\Users\\<user>\\x"},
        {"logged in as Kestrel today", "logged in as <user> today"},
        // Stage 6: character names, known and found.
        {"Gold Finch killed it; gold_finch and GOLD-FINCH too, not GoldFinch",
         "<character> killed it; <character> and <character> too, not GoldFinch"},
        {"RuneLite - Iron Wren", "RuneLite - <character>"},
        {"dink:kc:Iron Wren:Zulrah:12", "dink:kc:<character>:Zulrah:12"},
        {"screenshots/Iron Wren/Boss Kills/x.png", "screenshots/<character>/Boss Kills/x.png"},
        {R"({"playerName": "Iron Wren", "player":"Blue Tit"})",
         R"({"playerName": "<character>", "player":"<character>"})"},
        // Stage 7: the machine's name.
        {"host falconhost is up", "host <pc> is up"},
        // Stage 8: sound devices.
        {"{0.0.1.00000000}.{a1b2c3d4-0000-4000-8000-0123456789ab}", "<audio device>"},
        {"{0.0.1.00000000}.{a1b2c3d4-0000-4000-8000-0123456789a}",
         "{0.0.1.00000000}.{a1b2c3d4-0000-4000-8000-0123456789a}"},
        {"mic alsa_input.usb-Blue_Yeti_123-00.analog-stereo ok", "mic <audio device> ok"},
        {"\"bluez_sink.AA_BB_CC.a2dp_sink\"", "\"<audio device>\""},
        // Stage 9: possessives in double quotes.
        {"\"Iron Hawk's loot\" and \"it's\" and Hawk's", "\"Iron <name>'s loot\" and \"it's\" and Hawk's"},
        {"\"Hawk\xE2\x80\x99s\" \"Hawk's2\"", "\"<name>\xE2\x80\x99s\" \"Hawk's2\""},
        // Stage 10: e-mail addresses.
        {"write to first.last+tag@mail.example.co.uk.", "write to <email>."},
        {"a@b and a@.b and @x.com", "a@b and a@.b and @x.com"},
        // Stage 11: combat-log lines not understood.
        {"12:00:01 Rivira Voveze line not understood: 123 Blue Jay says hello\tBOOSTED_STATS\n",
         "12:00:01 Rivira Voveze line not understood: 123 <text>\tBOOSTED_STATS\n"},
        {"x line not understood: Logged in player is Blue Jay Z+01:00 GMT-0500 UTC",
         "x line not understood: Logged in player is <text> Z+01:00 GMT-0500 <text>"},
        // Stage 12: RuneLite profile names.
        {"using Profile \"Main Account\" now", "using Profile \"<profile>\" now"},
        {"using profile \"Main Account\n", "using profile \"Main Account\n"},
    };
    const PrivateNames names = kestrel();
    for (const auto& c : cases) {
        const std::string once = redact(c.text, names);
        EXPECT_EQ(once, c.expected) << c.text;
        EXPECT_EQ(redact(once, names), once) << "twice: " << c.text;
    }
}

TEST(Redact, ShortUserNamesOnlyCountAsFolders) {
    PrivateNames names;
    names.user_names = {"Qx"};
    EXPECT_EQ(redact("a\\Qx\\b and /Qx", names), "a\\<user>\\b and /<user>");
    EXPECT_EQ(redact("Qx said", names), "Qx said");
}

TEST(PrivateNames, LinuxFactsGiveTheUserTheHomeAndTheMachine) {
    struct FactsCase {
        PrivateFacts facts;
        std::vector<std::string> users;
        std::optional<std::string> home;
        std::optional<std::string> pc;
    };
    const FactsCase cases[] = {
        {{"kestrel", "/home/kestrel", "falcon.example.org", "debian"},
         {"kestrel", "kestrel"},
         "/home/kestrel",
         "falcon"},
        {{std::nullopt, "/home/wren", "localhost", "debian"}, {"wren"}, "/home/wren", std::nullopt},
        {{"root", "/", "debian", "debian"}, {"root"}, std::nullopt, std::nullopt},
        {{"a", "/home/a", "PC", ""}, {"a", "a"}, "/home/a", std::nullopt},
        {{"a", "/home/a", "PC-1", ""}, {"a", "a"}, "/home/a", "PC-1"},
    };
    for (const auto& c : cases) {
        const auto names = collect_private_names(c.facts);
        EXPECT_EQ(names.user_names, c.users);
        EXPECT_EQ(names.profile_dir, c.home);
        EXPECT_EQ(names.pc_name, c.pc);
    }
}

TEST(PrivateNames, FindersAndCleaningFollowTheirRules) {
    EXPECT_EQ(find_character_names("DINK:KC:Gold Finch:Zulrah"), std::vector<std::string>{"Gold Finch"});
    EXPECT_TRUE(find_character_names(R"("player":"Thirteen chars")").empty());
    EXPECT_TRUE(find_character_names(R"("player":"Gold.Finch")").empty());
    EXPECT_TRUE(find_character_names("RuneLite").empty());
    EXPECT_TRUE(find_character_names("RuneLite is a rather long client - Gold").empty());
    EXPECT_TRUE(find_character_names("my_screenshots\\Gold Finch").empty());
    EXPECT_EQ(find_character_names("C:\\x\\screenshots\\\\Gold Finch"), std::vector<std::string>{"Gold Finch"});
    EXPECT_EQ(clean_names({" Bo ", "bo", "Gold Finch", "Deaths", ""}), (std::vector<std::string>{"Gold Finch", "Bo"}));
}

TEST(NameMatch, WordsAndSpans) {
    EXPECT_EQ(find_words("ab abc_abc xabc", "abc").size(), 2u);
    EXPECT_EQ(replace_spans("abcdef", {{1, 3}, {2, 4}, {5, 5}}, "X"), "aXdeXf");
    EXPECT_TRUE(match_at("STRASSE", 0, "strasse"));
    EXPECT_TRUE(match_at("gold_finch", 0, "Gold Finch", true));
    EXPECT_FALSE(match_at("gold_finch", 0, "Gold Finch", false));
}

}  // namespace
}  // namespace tickreel::diagnostics
