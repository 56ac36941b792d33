// What the names of RuneLite's screenshots and Loot Logger's files say, and the game event a
// screenshot's name makes. Screenshots are judged by name (and by their file times) only.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "intake/sources_time.h"

namespace tickreel::sources {

enum class Category { BossKills, ChestLoot, Deaths, Pets, CollectionLog, ValuableDrops, UntradeableDrops };

// The category folders' names, in the order scans visit them.
std::span<const std::string_view> category_folders();
// The category of a folder named exactly so.
std::optional<Category> category_of(std::string_view folder_name);

// The file name without ".png" (lower case only) and without the "(n)" that follows a date stamp when
// RuneLite saved several in one second; nothing for other names.
std::optional<std::string_view> screenshot_stem(std::string_view file_name);
// The date stamp that ends a stem, as the local time it names.
std::optional<LocalDateTime> date_stamp_at_end(std::string_view stem);
// The stem before its date stamp (all of it when there is none), trimmed.
std::string_view name_part(std::string_view stem);

// A file whose extension is "log" in any letter case.
bool is_log_file(const std::filesystem::path& path);

// `file` relative to the RuneLite folder, as text with "/" separators; characters that aren't valid
// become U+FFFD. A file outside the RuneLite folder gives its file name only.
std::string source_id(const std::filesystem::path& runelite, const std::filesystem::path& file);

// The event (without "ts", "source" and "sourceId") that a screenshot of `category` whose name part is
// `name` makes, or nothing.
std::optional<nlohmann::json> screenshot_event(Category category, std::string_view name);

}  // namespace tickreel::sources
