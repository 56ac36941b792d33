// The machine's graphics adapters as the kernel lists them under /sys/class/drm, by PCI vendor id. The
// root is replaceable, so tests can lay out adapters of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tickreel::platform {

inline constexpr const char* kDrmRoot = "/sys/class/drm";

inline constexpr std::uint32_t kPciNvidia = 0x10de;
inline constexpr std::uint32_t kPciAmd = 0x1002;
inline constexpr std::uint32_t kPciAmdCpu = 0x1022;  // AMD's other id, on chips with built-in graphics
inline constexpr std::uint32_t kPciIntel = 0x8086;

// The PCI vendor id of the first adapter (card0 to card15) whose device names one; 0 when that adapter's
// vendor can't be read as a number; none without an adapter.
std::optional<std::uint32_t> first_gpu_pci_vendor(const std::filesystem::path& drm_root = kDrmRoot);

}  // namespace tickreel::platform
