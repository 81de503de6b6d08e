#include "json_output.h"

#include "device_text.h"

#include <iostream>

namespace kelvara::tool {

void PrintJsonLine(const Json& object)
{
    std::cout << object.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

Json DeviceJson(const _DeviceInfo& device, const std::string& node)
{
    Json json{
        {"index", device.deviceIndex},
        {"id", VidPidText(device)},
        {"vendorId", device.vendorId},
        {"productId", device.productId},
        {"version", device.version},
        {"deviceType", device.deviceType},
        {"deviceValue", device.deviceValue},
        {"maxPoints", device.maxPoints},
        {"widthData", device.widthData == 1},
        {"manufacturer", DeviceString(device.manufacturer)},
        {"product", DeviceString(device.product)},
        {"serialNumber", SerialNumberText(device)},
        {"path", FieldText(device.devicePath)},
        {"interfaces",
         {{"reply", FieldText(device.replyPath)},
          {"input", FieldText(device.inputPath)},
          {"feature", FieldText(device.featurePath)},
          {"touchScreen", FieldText(device.touchScreenPath)}}},
    };
    if (!node.empty()) {
        json["node"] = node;
    }
    return json;
}

} // namespace kelvara::tool
