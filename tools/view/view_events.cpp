/*
 * Translates one library event into one line of JSON for the page, together with a flag that says
 * whether it may be skipped. The event's variant type picks the form: touch frames, arrivals and
 * removals are converted, and anything else gives nothing. It keeps no state, so the order and
 * dropping of messages are left to whoever publishes them.
 */
#include "view_events.h"

#include "view_api.h"

#include "input/contact_status.h"

#include <algorithm>

namespace kelvara::tool::view {

namespace {

Json FrameJson(const TouchFrameEvent& frame)
{
    Json contacts = Json::array();
    for (const Contact& contact : frame.contacts) {
        contacts.push_back(
            {{"contact", contact.id},
             {"state", StateName(contact.state)},
             {"x", contact.x},
             {"y", contact.y},
             {"width", contact.width},
             {"height", contact.height},
             {"status", ContactStatusName(static_cast<std::uint8_t>(contact.status))}});
    }
    Json json = JsonObject("touch_frame");
    json["time"] = frame.time;
    json["device"] = frame.deviceIndex;
    // The frame's own count, sent as it stands; it is not computed from the list of contacts.
    json["contact_count"] = frame.contactCount;
    json["contacts"] = contacts;
    return json;
}

} // namespace

std::optional<PageEvent> PageEventOf(const Event& event)
{
    if (const auto* frame = std::get_if<TouchFrameEvent>(&event)) {
        // OnlyMoves sees the whole event and alone decides the flag; the JSON plays no part in it.
        return PageEvent{JsonLine(FrameJson(*frame)), OnlyMoves(event)};
    }
    if (const auto* hotplug = std::get_if<HotplugEvent>(&event)) {
        Json json = JsonObject(hotplug->arrived ? "added" : "removed");
        json["time"] = hotplug->time;
        json["device"] = hotplug->device.deviceIndex;
        json["controller"] = DeviceJson(hotplug->device);
        // False because no later event repeats an arrival or removal, so a dropped one would leave
        // the page's list wrong.
        return PageEvent{JsonLine(json), false};
    }
    return std::nullopt;
}

} // namespace kelvara::tool::view
