/*
 * Builds a DeviceSpec for the touch controller from the given ids, fixed strings and four
 * collections. The values match those of TouchControllerLayout, but no report descriptor is built
 * here, so a change to one has to be repeated in the other to keep them alike.
 */
#include <kelvara/sim/hid_system.h>

namespace kelvara::sim {

namespace {

CollectionSpec Collection(std::uint16_t usagePage, std::uint16_t usage, std::uint16_t input,
                          std::uint16_t output, std::uint16_t feature)
{
    CollectionSpec spec;
    spec.caps.usagePage = usagePage;
    spec.caps.usage = usage;
    spec.caps.inputReportLength = input;
    spec.caps.outputReportLength = output;
    spec.caps.featureReportLength = feature;
    return spec;
}

} // namespace

DeviceSpec TouchControllerSpec(std::uint16_t vendorId, std::uint16_t productId,
                               std::uint16_t versionNumber)
{
    DeviceSpec spec;
    spec.attributes = {vendorId, productId, versionNumber};
    spec.interfaceNumber = 0;
    spec.manufacturer = u"Kelvara Labs";
    spec.product = u"Kelvara Touch Controller";
    spec.serialNumber = u"KV-0001";
    // Two entries have identical caps, so only their position tells commands from touch reports.
    spec.collections = {
        Collection(0x0D, 0x04, 64, 0, 2),    // touch screen, used by the system
        Collection(0xFF00, 0x00, 7, 0, 5),   // feature interface
        Collection(0xFF00, 0x00, 64, 64, 0), // commands and replies
        Collection(0xFF00, 0x00, 64, 64, 0), // touch reports
    };
    return spec;
}

} // namespace kelvara::sim
