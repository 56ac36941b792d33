// A /sys tree with graphics adapters of a test's making, and a small PCI id list to name them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/gpu.h"
#include "support/test_support.h"

namespace tickreel::testing {

// Describes one card folder for FakeGpus::add. The ids are written to their files as given, so a
// test can also use text that isn't a number. An empty driver or vram leaves out the link or file
// altogether.
struct FakeCard {
    int card = 0;
    std::string vendor;
    std::string device;
    std::optional<std::string> driver;
    std::optional<std::string> vram;
    bool boot_vga = false;
    std::string bus = "pci";
};

class FakeGpus {
public:
    explicit FakeGpus(std::filesystem::path sys) : sys_(std::move(sys)) {
        // Follows the layout of the real list: a vendor at the start of the line, a device after
        // one tab, a subsystem after two. A reader has to pass over the subsystem and class lines
        // when it looks for a device.
        write_file(sys_ / "pci.ids",
                   "# a few lines of the real list\n"
                   "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                   "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                   "\t\t1002 0e3a  Radeon RX 6900 XT\n"
                   "8086  Intel Corporation\n"
                   "\t46a6  Alder Lake-P GT2 [Iris Xe Graphics]\n"
                   "10de  NVIDIA Corporation\n"
                   "\t2484  GA104 [GeForce RTX 3070]\n"
                   "\n"
                   "C 03  Display controller\n");
        // Made here so that the folder exists even when no card is added.
        std::filesystem::create_directories(sys_ / "class/drm");
    }
    platform::GpuRoots roots() const { return {sys_, sys_ / "pci.ids"}; }

    void add(const FakeCard& card) {
        const auto device = sys_ / "class/drm" / ("card" + std::to_string(card.card)) / "device";
        write_file(device / "vendor", card.vendor + "\n");
        write_file(device / "device", card.device + "\n");
        // Nothing creates the targets, so these links dangle; only the last part of the target,
        // the bus or driver name, carries meaning. Creating a link that exists throws, so a card
        // number can be added once per tree.
        std::filesystem::create_symlink("../../../bus/" + card.bus, device / "subsystem");
        if (card.driver) std::filesystem::create_symlink("../../../bus/pci/drivers/" + *card.driver, device / "driver");
        if (card.vram) write_file(device / "mem_info_vram_total", *card.vram + "\n");
        if (card.boot_vga) write_file(device / "boot_vga", "1\n");
    }
    void add_module_version(const std::string& module, const std::string& version) {
        write_file(sys_ / "module" / module / "version", version + "\n");
    }

private:
    std::filesystem::path sys_;
};

}  // namespace tickreel::testing
