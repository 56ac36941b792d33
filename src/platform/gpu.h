// The machine's graphics adapters as the kernel lists them under /sys/class/drm, named from the PCI id
// list. The roots are replaceable, so tests can lay out adapters of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tickreel::platform {

inline constexpr std::uint32_t kPciNvidia = 0x10de;
inline constexpr std::uint32_t kPciAmd = 0x1002;
inline constexpr std::uint32_t kPciAmdCpu = 0x1022;  // AMD's other id, on chips with built-in graphics
inline constexpr std::uint32_t kPciIntel = 0x8086;

struct GpuRoots {
    std::filesystem::path sys = "/sys";                         // class/drm and module below it
    std::filesystem::path pci_ids = "/usr/share/misc/pci.ids";  // Debian's pci.ids package
};

struct GpuAdapter {
    std::string name;                   // from the PCI id list, else "{vendor} device {id}"
    std::optional<std::string> driver;  // the kernel module, with its version when it tells one
    std::optional<std::uint64_t> vram;  // bytes, when the driver tells them
    std::uint32_t vendor_id = 0;        // 0 when it can't be read as a number
    bool boot_vga = false;              // the adapter the firmware showed the boot screen on
    bool operator==(const GpuAdapter&) const = default;
};

// The PCI adapters among card0 to card15, the boot adapter first, the others in card order. Cards on
// other buses are left out. Never fails; the list may be empty.
std::vector<GpuAdapter> list_gpus(const GpuRoots& roots = {});

// The PCI vendor id of the first adapter of that list; none without an adapter.
std::optional<std::uint32_t> first_gpu_pci_vendor(const GpuRoots& roots = {});

}  // namespace tickreel::platform
