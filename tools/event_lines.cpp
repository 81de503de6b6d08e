/*
 * Renders one event either as text lines or as JSON objects, visiting the variant with one handler
 * per alternative. A touch frame gives an entry per contact, in the order the frame holds them,
 * and then a closing frame entry, so a frame without contacts still gives one. Hotplug and raw
 * report events give exactly one entry. PrintEvent chooses the form and writes it out, and the two
 * lookups at the end answer for every kind of event. Nothing here keeps state between calls.
 */
#include "event_lines.h"

#include "device_text.h"
#include "hex.h"

#include "input/contact_status.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace kelvara::tool {

namespace {

// Inherits from every handler and merges their call operators into one overload set, so std::visit
// picks the handler by the alternative's type. No handler is generic, so a new alternative in
// Event stops each visit from compiling until it is handled.
template <class... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Deduces the handler types from the braces, as a lambda's type has no name to write.
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

std::string Prefix(double time, int deviceIndex)
{
    // An ordinary prefix needs at most 29 characters: 10 for the time, 6 for the label, up to 11
    // for the index and 2 spaces. Time 1.5 on device 0 gives "1.500" padded to ten columns, then
    // "dev 0".
    char text[48];
    std::snprintf(text, sizeof text, "%10.3f  dev %d  ", time, deviceIndex);
    return text;
}

std::string ContactText(double time, int deviceIndex, const Contact& contact)
{
    // With values that fit their columns, 52 characters come before the status name, which leaves
    // it 75 and the terminator. The widths are minimums: a larger number shifts the columns after
    // it, and snprintf cuts whatever passes the buffer.
    char text[128];
    // Copied into a string so that c_str() hands snprintf a terminated text that lives through the
    // call.
    const std::string status(ContactStatusName(static_cast<std::uint8_t>(contact.status)));
    std::snprintf(text, sizeof text, "contact %2d  %-4s  x %5d  y %5d  w %4d  h %4d  %s",
                  contact.id, StateName(contact.state), contact.x, contact.y, contact.width,
                  contact.height, status.c_str());
    return Prefix(time, deviceIndex) + text;
}

std::string HotplugText(const HotplugEvent& event)
{
    const _DeviceInfo& device = event.device;
    // Both words are padded to nine characters so that the ids line up. Product and path come from
    // the device record, so they pass through Printable before they can reach a terminal.
    return Prefix(event.time, device.deviceIndex) + (event.arrived ? "added    " : "removed  ") +
           VidPidText(device) + " \"" + Printable(DeviceString(device.product)) + "\" " +
           Printable(FieldText(device.devicePath));
}

std::string FrameText(const TouchFrameEvent& frame)
{
    // The two counts have different sources and may differ: the first is the number of contacts
    // kept from the slots, the second the count the library passed along.
    return Prefix(frame.time, frame.deviceIndex) + "frame  " +
           std::to_string(frame.contacts.size()) + " changed, " +
           std::to_string(frame.contactCount) + " reported";
}

Json ContactJson(const TouchFrameEvent& frame, const Contact& contact)
{
    return Json{{"type", "contact"},
                {"time", frame.time},
                {"device", frame.deviceIndex},
                {"contact", contact.id},
                {"state", StateName(contact.state)},
                {"status", ContactStatusName(static_cast<std::uint8_t>(contact.status))},
                {"x", contact.x},
                {"y", contact.y},
                {"width", contact.width},
                {"height", contact.height}};
}

} // namespace

std::vector<std::string> EventText(const Event& event)
{
    // Every handler must return the same type, here a vector of strings, or std::visit does not
    // compile.
    return std::visit(
        Overloaded{
            [](const TouchFrameEvent& frame) {
                std::vector<std::string> lines;
                for (const Contact& contact : frame.contacts) {
                    lines.push_back(ContactText(frame.time, frame.deviceIndex, contact));
                }
                // Goes last, so a reader knows that all of the frame's contacts have been seen.
                lines.push_back(FrameText(frame));
                return lines;
            },
            [](const HotplugEvent& hotplug) { return std::vector{HotplugText(hotplug)}; },
            [](const RawReportEvent& raw) {
                return std::vector{Prefix(raw.time, raw.deviceIndex) + "raw  " +
                                   FormatHex(raw.bytes)};
            },
        },
        event);
}

std::vector<Json> EventJson(const Event& event)
{
    return std::visit(Overloaded{
                          [](const TouchFrameEvent& frame) {
                              std::vector<Json> objects;
                              for (const Contact& contact : frame.contacts) {
                                  objects.push_back(ContactJson(frame, contact));
                              }
                              objects.push_back(Json{{"type", "frame"},
                                                     {"time", frame.time},
                                                     {"device", frame.deviceIndex},
                                                     {"contacts", frame.contacts.size()},
                                                     {"contact_count", frame.contactCount}});
                              return objects;
                          },
                          [](const HotplugEvent& hotplug) {
                              // The outer "type" tells arrival from removal, while the nested
                              // object is the same controller record that DeviceJson builds
                              // elsewhere, with a "type" of its own.
                              return std::vector{
                                  Json{{"type", hotplug.arrived ? "added" : "removed"},
                                       {"time", hotplug.time},
                                       {"device", hotplug.device.deviceIndex},
                                       {"controller", DeviceJson(hotplug.device)}}};
                          },
                          [](const RawReportEvent& raw) {
                              return std::vector{Json{{"type", "raw"},
                                                      {"time", raw.time},
                                                      {"device", raw.deviceIndex},
                                                      {"data", FormatHex(raw.bytes)}}};
                          },
                      },
                      event);
}

int EventDeviceIndex(const Event& event)
{
    return std::visit(Overloaded{
                          [](const TouchFrameEvent& frame) { return frame.deviceIndex; },
                          [](const HotplugEvent& hotplug) {
                              // The cast gives this handler the same return type as the other two,
                              // which std::visit requires.
                              return static_cast<int>(hotplug.device.deviceIndex);
                          },
                          [](const RawReportEvent& raw) { return raw.deviceIndex; },
                      },
                      event);
}

std::string EventDevicePath(const Event& event)
{
    // Each handler returns a string by value, so the result stays valid after the event is gone.
    return std::visit(
        Overloaded{
            [](const TouchFrameEvent& frame) { return frame.devicePath; },
            [](const HotplugEvent& hotplug) { return FieldText(hotplug.device.devicePath); },
            [](const RawReportEvent& raw) { return raw.devicePath; },
        },
        event);
}

void PrintEvent(const Event& event, bool json)
{
    if (json) {
        for (const Json& object : EventJson(event)) {
            PrintJsonLine(object);
        }
        // No flush is needed on this path, because PrintJsonLine flushes after each object.
        return;
    }
    for (const std::string& line : EventText(event)) {
        std::cout << line << '\n';
    }
    // One flush after all the lines hands a frame over as a whole, even when output goes to a
    // pipe.
    std::cout.flush();
}

} // namespace kelvara::tool
