#include "platform/gpu.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tickreel::platform {
namespace {

TEST(Gpu, TheFirstNumberedCardThatNamesAVendorCounts) {
    testing::TempDir drm;
    EXPECT_EQ(first_gpu_pci_vendor(drm.path()), std::nullopt);
    testing::write_file(drm / "card1/device/vendor", "0x8086\n");
    EXPECT_EQ(first_gpu_pci_vendor(drm.path()), kPciIntel);
    testing::write_file(drm / "card0/device/vendor", "0x10de\n");
    EXPECT_EQ(first_gpu_pci_vendor(drm.path()), kPciNvidia);
}

TEST(Gpu, AVendorThatIsNoNumberReadsAsZero) {
    testing::TempDir drm;
    testing::write_file(drm / "card0/device/vendor", "unknown\n");
    EXPECT_EQ(first_gpu_pci_vendor(drm.path()), 0u);
}

}  // namespace
}  // namespace tickreel::platform
