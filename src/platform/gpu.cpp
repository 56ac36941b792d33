#include "platform/gpu.h"

#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

namespace tickreel::platform {

namespace {

constexpr int kCards = 16;

std::uint32_t vendor_number(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
    return ec == std::errc() && end == text.data() + text.size() ? id : 0;
}

}  // namespace

std::optional<std::uint32_t> first_gpu_pci_vendor(const std::filesystem::path& drm_root) {
    for (int card = 0; card < kCards; ++card) {
        std::ifstream in(drm_root / ("card" + std::to_string(card)) / "device" / "vendor");
        std::string id;
        if (in >> id) return vendor_number(id);
    }
    return std::nullopt;
}

}  // namespace tickreel::platform
