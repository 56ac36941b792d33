#include "ticks/region.h"

#include "json/value.h"

namespace tickreel::ticks {

nlohmann::json Region::to_value(const std::optional<Region>& region) {
    if (!region) return nullptr;
    nlohmann::json out = nlohmann::json::object();
    json_value::put_u64(out, "x", region->x);
    json_value::put_u64(out, "y", region->y);
    json_value::put_u64(out, "w", region->w);
    json_value::put_u64(out, "h", region->h);
    return out;
}

}  // namespace tickreel::ticks
