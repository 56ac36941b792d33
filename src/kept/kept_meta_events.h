// The recorded game events of a saved replay, read from the "events" member of its meta.json alone.
#pragma once

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::kept {

struct MetaEvents {
    // folder/meta.json's "events" (an empty list when the member is missing). Fails when the file can't be
    // read, isn't JSON, "events" isn't an array or comes twice, or text follows the document.
    static Result<std::vector<nlohmann::json>> deserialize(const std::filesystem::path& folder);
    // The same over the document's text.
    static Result<std::vector<nlohmann::json>> read(std::string_view text);
};

}  // namespace tickreel::kept
