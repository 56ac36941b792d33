// The query keys shared by the splits and moments routes; each route gives the values their meaning.
#pragma once

#include <string_view>

namespace tickreel::server {

struct RangeQuery {
    enum class Field { from, to, kept, ignored };

    // Exact, case-sensitive match; any other name is ignored.
    static constexpr Field field_from_str(std::string_view key) {
        if (key == "from") return Field::from;
        if (key == "to") return Field::to;
        if (key == "kept") return Field::kept;
        return Field::ignored;
    }
};

}  // namespace tickreel::server
