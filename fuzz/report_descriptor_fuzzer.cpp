// The Linux report-descriptor parser on any bytes a device may present.
//
// Besides reading nothing past the descriptor (it gets a buffer of exactly
// the input's size), a descriptor that parses must describe itself
// consistently: a report type has a length exactly when the collection
// uses some identifier for it, and an unnumbered device uses identifier 0
// only. A prefix of it that parses, cut at a point the input chooses,
// closes the same first collections with the same capabilities.
#include "platform/linux/report_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using kelvara::platform::HidCaps;
using kelvara::platform::hidraw::ParseReportDescriptor;
using kelvara::platform::hidraw::ReportDescriptor;
using kelvara::platform::hidraw::ReportIdSet;
using kelvara::platform::hidraw::TopLevelCollection;

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "report descriptor fuzzer: %s\n", what);
        std::abort();
    }
}

std::optional<ReportDescriptor> Parse(const std::uint8_t* data, std::size_t size)
{
    // Exactly the bytes given: a read past them is a fault.
    const std::vector<std::uint8_t> copy(data, data + size);
    return ParseReportDescriptor(copy.empty() ? nullptr : copy.data(), copy.size());
}

bool SameCaps(const HidCaps& a, const HidCaps& b)
{
    return a.usagePage == b.usagePage && a.usage == b.usage &&
           a.inputReportLength == b.inputReportLength &&
           a.outputReportLength == b.outputReportLength &&
           a.featureReportLength == b.featureReportLength;
}

void CheckType(const ReportIdSet& ids, std::uint16_t length, bool numbered)
{
    Require((length == 0) == ids.Empty(), "report length without identifiers, or none with");
    if (!numbered)
        Require(ids.Empty() || (ids.Count() == 1 && ids.Contains(0)),
                "unnumbered device with report identifiers");
}

void CheckCollection(const TopLevelCollection& collection, bool numbered)
{
    CheckType(collection.inputIds, collection.caps.inputReportLength, numbered);
    CheckType(collection.outputIds, collection.caps.outputReportLength, numbered);
    CheckType(collection.featureIds, collection.caps.featureReportLength, numbered);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<ReportDescriptor> whole = Parse(data, size);
    if (!whole)
        return 0;
    for (const TopLevelCollection& collection : whole->collections)
        CheckCollection(collection, whole->numbered);

    if (size < 2)
        return 0;
    const std::size_t cut = (static_cast<std::size_t>(data[0]) << 8 | data[size - 1]) % size;
    const std::optional<ReportDescriptor> part = Parse(data, cut);
    if (!part)
        return 0;
    Require(part->collections.size() <= whole->collections.size(),
            "a prefix closes more collections than the whole");
    for (std::size_t i = 0; i < part->collections.size(); ++i)
        Require(SameCaps(part->collections[i].caps, whole->collections[i].caps),
                "a prefix describes a collection otherwise than the whole");
    return 0;
}
