#include "import/values.h"

#include <cmath>

namespace tickreel::import {

std::pair<bool, std::int64_t> is_small_count(std::span<const LooseValue> row, std::size_t position) {
    const LooseValue& v = row[position];
    if (v.kind != LooseValue::Kind::number) return {false, 0};
    bool passes = std::trunc(v.number) == v.number && v.number >= 0 && v.number <= 10'000;
    return {passes, passes ? static_cast<std::int64_t>(v.number) : 0};
}

}  // namespace tickreel::import
