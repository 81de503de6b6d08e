/*
 * Builds the default description of the simulated touch controller: ids, strings, four collections
 * and a report descriptor derived from them. kelvara_sim_add_controller starts from this
 * description and may replace the serial number afterwards.
 */
#include <kelvara/sim/hid_system.h>
#include <kelvara/sim/uhid.h>

namespace kelvara::sim {

namespace {

// The three lengths follow in the order input, output, feature; 0 means the collection has no
// report of that kind.
CollectionDescription Collection(std::uint16_t usagePage, std::uint16_t usage, std::uint16_t input,
                                 std::uint16_t output, std::uint16_t feature)
{
    CollectionDescription description;
    description.caps.usagePage = usagePage;
    description.caps.usage = usage;
    description.caps.inputReportLength = input;
    description.caps.outputReportLength = output;
    description.caps.featureReportLength = feature;
    return description;
}

} // namespace

DeviceDescription TouchControllerLayout(std::uint16_t vendorId, std::uint16_t productId,
                                        std::uint16_t versionNumber)
{
    DeviceDescription description;
    description.attributes = {vendorId, productId, versionNumber};
    description.interfaceNumber = 0;
    description.manufacturer = u"Kelvara Labs";
    description.product = u"Kelvara Touch Controller";
    description.serialNumber = u"KV-0001";
    // Must be filled before the report descriptor is built, because BuildUhidDescriptor works from
    // this description; collections added later would be missing from the bytes.
    description.collections = {
        Collection(0x0D, 0x04, 64, 0, 2),    // touch screen, used by the system
        Collection(0xFF00, 0x00, 7, 0, 5),   // feature interface
        Collection(0xFF00, 0x00, 64, 64, 0), // commands and replies
        Collection(0xFF00, 0x00, 64, 64, 0), // touch reports
    };
    // What a query of the simulated system gives, and recordings keep.
    description.reportDescriptor = BuildUhidDescriptor(description, ControllerReportIds()).bytes;
    return description;
}

} // namespace kelvara::sim
