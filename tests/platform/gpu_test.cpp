/*
 * Checks how graphics adapters are listed from a /sys tree that FakeGpus writes in a temporary
 * folder, so the machine's own hardware plays no part. A test adds its cards, runs list_gpus over
 * the roots and compares names, drivers, memory and order. Names come from the small id list in
 * FakeGpus, and the ids themselves stand in where that list has no entry.
 */
#include "platform/gpu.h"

#include <gtest/gtest.h>

#include "platform/fake_gpus.h"
#include "support/test_support.h"

namespace tickreel::platform {
namespace {

TEST(Gpu, NoCardsListNoAdapters) {
    testing::TempDir sys;
    // Neither class/drm nor the id list exists here, and the result is an empty list.
    EXPECT_TRUE(list_gpus({sys.path(), sys / "pci.ids"}).empty());
    EXPECT_EQ(first_gpu_pci_vendor({sys.path(), sys / "pci.ids"}), std::nullopt);
}

TEST(Gpu, AdaptersAreNamedFromThePciIdListWithDriverAndMemory) {
    testing::TempDir sys;
    testing::FakeGpus gpus(sys.path());
    // The list knows this vendor but not device 4680, so the name becomes the vendor's name
    // followed by the device number.
    gpus.add({.card = 0, .vendor = "0x8086", .device = "0x4680", .driver = "i915"});
    gpus.add({.card = 1, .vendor = "0x10de", .device = "0x2484", .driver = "nvidia", .boot_vga = true});
    gpus.add({.card = 2, .vendor = "0x1002", .device = "0x73bf", .driver = "amdgpu", .vram = "17163091968"});
    gpus.add({.card = 3, .vendor = "0x1234", .device = "0x1111"});
    gpus.add_module_version("nvidia", "535.104.05");
    const auto adapters = list_gpus(gpus.roots());
    ASSERT_EQ(adapters.size(), 4u);
    // The boot adapter comes first although it is card 1, and the others keep their card order.
    // Its driver text joins the driver's name with the version from the module of that name.
    EXPECT_EQ(adapters[0], (GpuAdapter{"NVIDIA Corporation GA104 [GeForce RTX 3070]", "nvidia 535.104.05", std::nullopt,
                                       kPciNvidia, true}));
    EXPECT_EQ(adapters[1].name, "Intel Corporation device 4680");
    EXPECT_EQ(adapters[1].driver, "i915");
    EXPECT_EQ(adapters[2].name, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
    EXPECT_EQ(adapters[2].vram, 17163091968u);
    EXPECT_EQ(adapters[3].name, "1234 device 1111");
    EXPECT_EQ(adapters[3].driver, std::nullopt);
    EXPECT_EQ(first_gpu_pci_vendor(gpus.roots()), kPciNvidia);
}

TEST(Gpu, CardsOnOtherBusesAndConnectorsAreLeftOut) {
    testing::TempDir sys;
    testing::FakeGpus gpus(sys.path());
    // Left out because its subsystem link names a bus other than pci.
    gpus.add({.card = 0, .vendor = "0x8086", .device = "0x4680", .bus = "platform"});
    // A vendor that can't be read as a number gives id 0, and the card is still listed, as 0000.
    gpus.add({.card = 1, .vendor = "unknown", .device = "0x4680"});
    // A connector's folder begins with card1 too, but it isn't an adapter of its own.
    std::filesystem::create_directories(sys / "class/drm/card1-HDMI-A-1");
    const auto adapters = list_gpus(gpus.roots());
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].vendor_id, 0u);
    EXPECT_EQ(adapters[0].name, "0000 device 4680");
}

TEST(Gpu, AnAdapterWithTheSameFactsAsOneListedIsListedOnce) {
    testing::TempDir sys;
    testing::FakeGpus gpus(sys.path());
    gpus.add({.card = 0, .vendor = "0x1002", .device = "0x73bf", .driver = "amdgpu", .vram = "17163091968"});
    gpus.add({.card = 1, .vendor = "0x8086", .device = "0x46a6", .driver = "i915"});
    // Differs from card 0 only in boot_vga, which doesn't keep them apart: the two become one
    // adapter, marked as the boot one. Card 3 has other memory and stays separate, so four cards
    // give three adapters.
    gpus.add({.card = 2, .vendor = "0x1002", .device = "0x73bf", .driver = "amdgpu", .vram = "17163091968",
              .boot_vga = true});
    gpus.add({.card = 3, .vendor = "0x1002", .device = "0x73bf", .driver = "amdgpu", .vram = "8573157376"});
    const auto adapters = list_gpus(gpus.roots());
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(adapters[0].vram, 17163091968u);
    EXPECT_TRUE(adapters[0].boot_vga);
    EXPECT_EQ(adapters[1].vendor_id, kPciIntel);
    EXPECT_EQ(adapters[2].vram, 8573157376u);
}

}  // namespace
}  // namespace tickreel::platform
