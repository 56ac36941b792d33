// The journals of work that waits for its footage (pending-keeps.json, pending-clips.json): rewritten whole
// after every change, deleted when nothing waits, and read back once at start.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::buffer {

// Rewrites `file` with `text`, or deletes it when `text` is empty; a failure is logged "Can't save {name}: …"
// and not retried (the next change writes again).
void rewrite_journal(const std::filesystem::path& file, std::string_view text);

// Hands the journal's text to `take`. A journal that `take` refuses is logged "Ignoring {name}: …" and
// kept beside as "{name}.bad", so the next rewrite doesn't destroy what the user may still want. A
// missing or unreadable file is passed over.
void restore_journal(const std::filesystem::path& file, const std::function<Status(std::string_view text)>& take);

}  // namespace tickreel::buffer
