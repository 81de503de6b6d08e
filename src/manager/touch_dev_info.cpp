/*
 * Builds the record handed to the hot-plug callback from the library's own device record. Numbers
 * and paths come from that record, while the kind, the coordinate range and the command report id
 * are the same for every device.
 */
#include "manager/touch_dev_info.h"

#include "util/text_field.h"
#include "protocol/command_packet.h"

#include <cstring>

namespace kelvara {

namespace {

constexpr std::uint32_t kTouchDevInfoKind = 1;
constexpr std::uint32_t kCoordinateRangeHigh = 0x7FFF;

// Both arrays share N, so a source and a destination of different sizes do not compile.
template <std::size_t N> void CopyPath(char (&to)[N], const char (&from)[N])
{
    CopyTextField(to, FieldText(from));
}

} // namespace

_TouchDevInfo MakeTouchDevInfo(const _DeviceInfo& record)
{
    _TouchDevInfo info;
    // Cleared first, so that a field not set below reads as zero and not as leftover stack data.
    std::memset(&info, 0, sizeof info);
    info.infoKind = kTouchDevInfoKind;
    info.deviceType = static_cast<std::uint32_t>(record.deviceType);
    info.productId = record.productId;
    info.vendorId = record.vendorId;
    info.version = record.version;
    info.deviceValue = record.deviceValue;
    info.reservedWord = record.reservedWord;
    // Takes just the leading bytes that fit and adds no terminator, so a reader must not count on
    // one.
    std::memcpy(info.serialPrefix, record.serialNumber, sizeof info.serialPrefix);
    info.deviceIndex = record.deviceIndex;
    info.maxPoints = record.maxPoints;
    info.rangeHigh1 = kCoordinateRangeHigh;
    info.rangeHigh2 = kCoordinateRangeHigh;
    CopyPath(info.path, record.devicePath);
    CopyPath(info.path2, record.sparePath1);
    CopyPath(info.path3, record.sparePath2);
    CopyPath(info.path4, record.featurePath);
    CopyPath(info.path5, record.replyPath);
    CopyPath(info.path6, record.inputPath);
    CopyPath(info.path7, record.touchScreenPath);
    info.commandReportId = kCommandReportId;
    info.widthData = record.widthData;
    return info;
}

} // namespace kelvara
