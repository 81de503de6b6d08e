// Recordings of real touch screens: their report descriptors survive the
// recording file and the simulated HID system that replays them.
#include "platform/linux/report_descriptor.h"
#include "unit/linux_hid_data.h"

#include <kelvara/sim/recording.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::sim {
namespace {

// A real touch screen's descriptor, and the caps the HID system derives
// from it, survive the file and come back from the simulated system's
// queries: a recording of that screen replays with its own descriptor.
TEST(RecordingFormat, RealDescriptorSurvivesTheFileAndTheSimulator)
{
    const testing::Json screens = testing::ReadJsonFile("hid-data/touchscreens.json");
    std::size_t checked = 0;
    for (const testing::Json& screen : screens) {
        const std::vector<std::uint8_t> bytes =
            testing::HexBytes(screen["descriptor"].get<std::string>());
        const auto parsed = platform::hidraw::ParseReportDescriptor(bytes.data(), bytes.size());
        if (!parsed || parsed->collections.size() > kMaxRecordedCollections)
            continue;
        Recording recording;
        recording.attributes = {testing::HexNumber(screen["vendorId"]),
                                testing::HexNumber(screen["productId"]), 0x0100};
        recording.reportDescriptor = bytes;
        for (const auto& collection : parsed->collections)
            recording.collections.push_back({collection.caps, ""});
        recording.events.push_back({0, 0, RecordedDirection::Input, Report(64, 0x01)});
        const Recording read = ParseRecording(FormatRecording(recording));
        ASSERT_EQ(read.reportDescriptor, bytes);

        SimulatedHidSystem hid;
        hid.AddDevice(RecordedDeviceDescription(read));
        std::vector<std::string> paths;
        ASSERT_TRUE(hid.ListPaths(paths));
        ASSERT_EQ(paths.size(), parsed->collections.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            auto query = hid.OpenQuery(paths[i]);
            std::vector<std::uint8_t> descriptor;
            platform::HidCaps caps;
            ASSERT_TRUE(query->GetReportDescriptor(descriptor));
            ASSERT_TRUE(query->GetCaps(caps));
            EXPECT_EQ(descriptor, bytes);
            EXPECT_EQ(caps.inputReportLength, parsed->collections[i].caps.inputReportLength);
            EXPECT_EQ(caps.featureReportLength, parsed->collections[i].caps.featureReportLength);
        }
        ++checked;
    }
    EXPECT_GT(checked, 80u);
}

} // namespace
} // namespace kelvara::sim
