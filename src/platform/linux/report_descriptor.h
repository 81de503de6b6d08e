// HID report descriptors, reduced to what the Windows HID class driver tells
// about each top-level collection.
//
// On Linux one hidraw node carries all top-level collections of a device, so
// the backend works out the per-collection capabilities itself, by the same
// rule as Windows: per collection, report type and report identifier, the
// identifier byte plus the bits of every main item, in whole bytes; the
// largest identifier wins.
#pragma once

#include <kelvara/platform.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvara::platform::hidraw {

// Report identifiers a collection uses; 0 stands for the unnumbered report.
class ReportIdSet {
public:
    void Add(std::uint8_t id) { ids_.set(id); }
    bool Contains(std::uint8_t id) const { return ids_.test(id); }
    bool Empty() const { return ids_.none(); }
    std::size_t Count() const { return ids_.count(); }

private:
    std::bitset<256> ids_;
};

struct TopLevelCollection {
    // Usage page, usage and the three report byte lengths (identifier byte
    // included, 0 for a type the collection has no item of).
    HidCaps caps;
    ReportIdSet inputIds;
    ReportIdSet outputIds;
    ReportIdSet featureIds;
};

struct ReportDescriptor {
    // In descriptor order.
    std::vector<TopLevelCollection> collections;
    // The device prefixes every report with its identifier: the descriptor
    // declares at least one Report ID.
    bool numbered = false;
};

// Parses a descriptor; nullopt when it is malformed (an item running past the
// end, Pop without Push, unbalanced collections, an invalid report identifier,
// a report too large to describe). Reads only data[0..size).
std::optional<ReportDescriptor> ParseReportDescriptor(const std::uint8_t* data, std::size_t size);

} // namespace kelvara::platform::hidraw
