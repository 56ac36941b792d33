// Value tests of the import that sit beside the bounded reader's loose values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "import/bounded.h"

namespace tickreel::import {

// Whether the row's value at `position` is a whole number from 0 to 10,000 (a tick row's prayer points), and
// that number cut toward zero; the caller has made sure the row reaches the position.
std::pair<bool, std::int64_t> is_small_count(std::span<const LooseValue> row, std::size_t position);

}  // namespace tickreel::import
