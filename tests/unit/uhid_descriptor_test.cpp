// The report descriptors that virtual controllers show the kernel: read
// back by the Linux backend's own parser, they give the layout's
// collections, caps and report identifiers.
#if defined(__linux__)
#include "platform/linux/report_descriptor.h"

#include <kelvara/sim/uhid.h>

#include <gtest/gtest.h>

namespace kelvara::sim {
namespace {

TEST(UhidDescriptor, ParsesBackToTheLayoutsCollections)
{
    const DeviceDescription layout = TouchControllerLayout();
    const UhidDescriptor descriptor = BuildUhidDescriptor(layout, ControllerReportIds());
    const auto parsed =
        platform::hidraw::ParseReportDescriptor(descriptor.bytes.data(), descriptor.bytes.size());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->numbered);
    ASSERT_EQ(parsed->collections.size(), layout.collections.size());
    for (std::size_t i = 0; i < layout.collections.size(); ++i) {
        SCOPED_TRACE(i);
        const platform::HidCaps& want = layout.collections[i].caps;
        const platform::HidCaps& got = parsed->collections[i].caps;
        EXPECT_EQ(got.usagePage, want.usagePage);
        EXPECT_EQ(got.usage, want.usage);
        EXPECT_EQ(got.inputReportLength, want.inputReportLength);
        EXPECT_EQ(got.outputReportLength, want.outputReportLength);
        EXPECT_EQ(got.featureReportLength, want.featureReportLength);
        const std::uint8_t id = ControllerReportIds()[i];
        EXPECT_EQ(parsed->collections[i].inputIds.Contains(id), want.inputReportLength > 0);
        EXPECT_EQ(descriptor.reportCollections.at(id), i);
    }
}

TEST(UhidDescriptor, RefusesIdentifiersThatCannotNameACollection)
{
    const DeviceDescription layout = TouchControllerLayout();
    EXPECT_THROW(BuildUhidDescriptor(layout, {1, 2, 3}), std::invalid_argument);
    EXPECT_THROW(BuildUhidDescriptor(layout, {1, 2, 0xFC, 0xFC}), std::invalid_argument);
    EXPECT_THROW(BuildUhidDescriptor(layout, {0, 2, 0xFC, 0xFD}), std::invalid_argument);
    DeviceDescription huge = layout;
    huge.collections[2].caps.inputReportLength = 5000;
    EXPECT_THROW(BuildUhidDescriptor(huge, ControllerReportIds()), std::invalid_argument);
    // A descriptor naming a collection the layout lacks is refused before
    // /dev/uhid is opened.
    UhidOptions options;
    options.uhidPath = "/nonexistent/uhid";
    options.descriptor = BuildUhidDescriptor(layout, ControllerReportIds());
    options.descriptor.reportCollections[0x40] = 9;
    EXPECT_THROW(UhidController{options}, std::invalid_argument);
    options.descriptor.reportCollections.erase(0x40);
    EXPECT_THROW(UhidController{options}, UhidError);
}

} // namespace
} // namespace kelvara::sim
#endif
