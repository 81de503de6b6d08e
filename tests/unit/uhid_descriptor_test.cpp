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

TEST(UhidDescriptor, RecordedDescriptorGivesEachIdentifierItsCollection)
{
    const DeviceDescription layout = TouchControllerLayout();
    const UhidDescriptor built = BuildUhidDescriptor(layout, ControllerReportIds());
    const UhidDescriptor read = RecordedUhidDescriptor(built.bytes, layout.collections.size());
    EXPECT_EQ(read.bytes, built.bytes);
    EXPECT_EQ(read.reportCollections, built.reportCollections);
    // Push/Pop keep the identifier; the report after Pop is the outer one's.
    const std::vector<std::uint8_t> pushed = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x07, 0xA4, 0x85, 0x08, 0x75, 0x08, 0x95,
        0x01, 0x81, 0x02, 0xB4, 0x91, 0x02, 0xC0, 0xA1, 0x01, 0x85, 0x09, 0xB1, 0x02, 0xC0};
    const UhidDescriptor two = RecordedUhidDescriptor(pushed, 2);
    EXPECT_EQ(two.reportCollections, (std::map<std::uint8_t, std::size_t>{{7, 0}, {8, 0}, {9, 1}}));
}

TEST(UhidDescriptor, RecordedDescriptorThatCannotBeShownIsRefused)
{
    const std::vector<std::vector<std::uint8_t>> faults = {
        {0xA1, 0x01, 0x85, 0x01, 0x81},             // an item past the end
        {0xA1, 0x01, 0x85, 0x01, 0x81, 0x02},       // no End Collection
        {0xC0},                                     // End Collection alone
        {0xA1, 0x01, 0x81, 0x02, 0xC0},             // a report without identifier
        {0x85, 0x01, 0x81, 0x02},                   // a report outside a collection
        {0xB4},                                     // Pop without Push
        {0xFE, 0x10, 0x00, 0x01},                   // a long item past the end
        {0xA1, 0x01, 0x85, 0x01, 0x81, 0x02, 0xC0,  // one identifier in two
         0xA1, 0x01, 0x85, 0x01, 0xB1, 0x02, 0xC0}, // collections
    };
    for (std::size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(RecordedUhidDescriptor(faults[i], 4), std::invalid_argument);
    }
    const std::vector<std::uint8_t> two = {0xA1, 0x01, 0xC0, 0xA1, 0x01, 0xC0};
    EXPECT_THROW(RecordedUhidDescriptor(two, 1), std::invalid_argument);
    EXPECT_NO_THROW(RecordedUhidDescriptor(two, 2));
}

TEST(UhidDescriptor, RecordingThatIsNoControllerIsRefusedBeforeUhidOpens)
{
    Recording recording;
    recording.collections.resize(2);
    UhidOptions options;
    options.uhidPath = "/nonexistent/uhid";
    EXPECT_THROW(UhidController(recording, {}, options), RecordingError);
}

} // namespace
} // namespace kelvara::sim
#endif
