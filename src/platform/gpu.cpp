/*
 * Builds the adapter list from small sysfs files and the PCI id list. For each card slot
 * read_adapter reads the ids, which are looked up for a name, then the driver, the memory and the
 * boot mark; a fact that can't be read falls back to the bare id, zero, false or none and doesn't
 * drop the adapter. list_gpus merges equal adapters and moves boot adapters to the front, the
 * place first_gpu_pci_vendor reads.
 */
#include "platform/gpu.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"

namespace tickreel::platform {

namespace {

namespace fs = std::filesystem;

constexpr int kCards = 16;

std::optional<std::uint32_t> hex_number(std::string_view text) {
    text = text::trim(text);
    // from_chars takes no prefix in base 16. sysfs writes "0x10de" and the id list "10de"; both
    // give 4318.
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
    // The whole text has to be a number that fits 32 bits: "10dez" and an empty text give none.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return id;
}

std::optional<std::string> first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return std::string(text::trim(line));
}

std::optional<std::string> link_name(const fs::path& link) {
    std::error_code ec;
    const auto target = fs::read_symlink(link, ec);
    if (ec || target.filename().empty()) return std::nullopt;
    return target.filename().string();
}

// "10de  NVIDIA Corporation" at the start of a line names a vendor; the tab-indented lines below it
// name its devices.
struct PciNames {
    std::optional<std::string> vendor;
    std::optional<std::string> device;
};

std::optional<std::string> id_line_name(std::string_view line, std::uint32_t id) {
    // The size check comes first because line[4] is read. Text that isn't hexadecimal gives none,
    // which never equals an id.
    if (line.size() < 6 || hex_number(line.substr(0, 4)) != id || line[4] != ' ') return std::nullopt;
    return std::string(text::trim(line.substr(4)));
}

PciNames pci_names(const fs::path& pci_ids, std::uint32_t vendor, std::uint32_t device) {
    PciNames names;
    std::ifstream in(pci_ids);
    for (std::string line; std::getline(in, line);) {
        // Until the vendor is found, device lines are passed over, as they belong to other
        // vendors.
        if (!names.vendor) {
            if (!line.starts_with('\t') && !line.starts_with('#')) names.vendor = id_line_name(line, vendor);
            continue;
        }
        if (!line.starts_with('\t')) {
            if (line.empty() || line.starts_with('#')) continue;
            // The next vendor begins here; reading on could match the same device id under the
            // wrong vendor.
            break;
        }
        // Two tabs mark a subsystem of the device above, not a device.
        if (line.starts_with("\t\t")) continue;
        if (auto name = id_line_name(std::string_view(line).substr(1), device)) {
            names.device = std::move(name);
            break;
        }
    }
    return names;
}

std::string adapter_name(const fs::path& pci_ids, std::uint32_t vendor, std::optional<std::uint32_t> device) {
    // An unreadable device id becomes 0x10000, one more than four hex digits can hold, so the
    // vendor is still looked up but no device line matches.
    const auto names = pci_names(pci_ids, vendor, device.value_or(0x10000));
    const std::string vendor_text = names.vendor.value_or(fmt::format("{:04x}", vendor));
    if (names.device) return fmt::format("{} {}", vendor_text, *names.device);
    if (!device) return fmt::format("{} device", vendor_text);
    // A known vendor with an unlisted device 0x1234 gives "NVIDIA Corporation device 1234"; if the
    // vendor is unlisted too, "10de device 1234".
    return fmt::format("{} device {:04x}", vendor_text, *device);
}

std::optional<std::string> driver_of(const GpuRoots& roots, const fs::path& device) {
    auto module = link_name(device / "driver");
    if (!module) return std::nullopt;
    // Not every module states a version; without one the name stands alone.
    if (auto version = first_line(roots.sys / "module" / *module / "version"); version && !version->empty())
        return fmt::format("{} {}", *module, *version);
    return module;
}

std::optional<std::uint64_t> vram_of(const fs::path& device) {
    auto text = first_line(device / "mem_info_vram_total");
    if (!text) return std::nullopt;
    std::uint64_t bytes = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), bytes);
    // Trailing characters or an empty line count as unknown, not as zero bytes.
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return bytes;
}

std::optional<GpuAdapter> read_adapter(const GpuRoots& roots, const fs::path& device) {
    // Also turns away card numbers that don't exist, since their link can't be read.
    if (link_name(device / "subsystem") != "pci") return std::nullopt;
    GpuAdapter adapter;
    const auto vendor = first_line(device / "vendor");
    adapter.vendor_id = vendor ? hex_number(*vendor).value_or(0) : 0;
    const auto device_line = first_line(device / "device");
    adapter.name =
        adapter_name(roots.pci_ids, adapter.vendor_id, device_line ? hex_number(*device_line) : std::nullopt);
    adapter.driver = driver_of(roots, device);
    adapter.vram = vram_of(device);
    // A missing boot_vga file gives none, which doesn't equal "1", so the mark stays false.
    adapter.boot_vga = first_line(device / "boot_vga") == "1";
    return adapter;
}

}  // namespace

std::vector<GpuAdapter> list_gpus(const GpuRoots& roots) {
    std::vector<GpuAdapter> adapters;
    for (int card = 0; card < kCards; ++card) {
        const fs::path device = roots.sys / "class" / "drm" / ("card" + std::to_string(card)) / "device";
        auto adapter = read_adapter(roots, device);
        // Card numbers can have gaps, so the search goes on to the last slot.
        if (!adapter) continue;
        // An adapter with the same facts as one listed already is listed once, keeping the boot mark.
        const auto same = std::find_if(adapters.begin(), adapters.end(), [&](const GpuAdapter& listed) {
            // boot_vga is left out on purpose: GpuAdapter's own == compares it too and would list
            // a boot card and its twin separately.
            return listed.name == adapter->name && listed.driver == adapter->driver && listed.vram == adapter->vram &&
                   listed.vendor_id == adapter->vendor_id;
        });
        if (same == adapters.end()) {
            adapters.push_back(std::move(*adapter));
        } else {
            same->boot_vga = same->boot_vga || adapter->boot_vga;
        }
    }
    std::stable_partition(adapters.begin(), adapters.end(), [](const GpuAdapter& a) { return a.boot_vga; });
    return adapters;
}

std::optional<std::uint32_t> first_gpu_pci_vendor(const GpuRoots& roots) {
    const auto adapters = list_gpus(roots);
    if (adapters.empty()) return std::nullopt;
    // May be 0, for an adapter whose vendor id couldn't be read; none means there is no adapter.
    return adapters.front().vendor_id;
}

}  // namespace tickreel::platform
