// Report descriptors for virtual controllers shown to the kernel.
#include <kelvara/sim/uhid.h>

#include <set>

namespace kelvara::sim {

namespace {

// Items as the HID class definition encodes them: prefix (tag, type and
// data size), then the data, little-endian.
class Items {
public:
    // The size follows the unsigned value, and zero still takes one data byte. Short(kUsagePage,
    // 0xFF00) needs two, so it appends 06 00 FF: prefix 0x04 with size code 2, then the low byte
    // first.
    void Short(std::uint8_t prefix, std::uint32_t value)
    {
        const int size = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
        // The prefix has only two bits for the size, so code 3 stands for four bytes; OR-ing in a
        // plain 4 would change the item's type instead.
        bytes_.push_back(static_cast<std::uint8_t>(prefix | (size == 4 ? 3 : size)));
        for (int i = 0; i < size; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    // Two data bytes, so that a value above 0x7F does not read as negative.
    void Wide(std::uint8_t prefix, std::uint16_t value)
    {
        // Wide(kLogicalMaximum, 0xFF) gives 26 FF 00.
        bytes_.push_back(static_cast<std::uint8_t>(prefix | 2));
        bytes_.push_back(static_cast<std::uint8_t>(value));
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    // For items without data, whose size bits stay 0; Short would add a data byte.
    void Plain(std::uint8_t item) { bytes_.push_back(item); }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// The item prefixes here keep their two low bits clear, so that the writer can OR in a size and
// the reader can compare after masking with 0xFC. kApplication and kDataVariable are item data,
// not prefixes.
constexpr std::uint8_t kUsagePage = 0x04;
constexpr std::uint8_t kUsage = 0x08;
constexpr std::uint8_t kCollection = 0xA0;
constexpr std::uint8_t kEndCollection = 0xC0;
constexpr std::uint8_t kReportId = 0x84;
constexpr std::uint8_t kReportSize = 0x74;
constexpr std::uint8_t kReportCount = 0x94;
constexpr std::uint8_t kLogicalMinimum = 0x14;
constexpr std::uint8_t kLogicalMaximum = 0x24;
constexpr std::uint8_t kInput = 0x80;
constexpr std::uint8_t kOutput = 0x90;
constexpr std::uint8_t kFeature = 0xB0;
constexpr std::uint8_t kApplication = 0x01;
constexpr std::uint8_t kDataVariable = 0x02;
constexpr std::uint16_t kVendorPage = 0xFF00;
// What uhid carries in one report, identifier included.
constexpr std::uint16_t kMaxReportLength = 4096;

// Bytes after the identifier, as one field of vendor usage 1.
void Field(Items& items, std::uint8_t mainItem, std::uint16_t length)
{
    // The length counts the identifier byte, so 0 and 1 both mean that there is nothing to
    // declare. A length of 64 becomes a Report Count of 63.
    if (length <= 1)
        return;
    items.Short(kReportCount, length - 1u);
    // A usage is a local item, which each main item uses up, so it has to be stated again for
    // every field.
    items.Short(kUsage, 1);
    items.Short(mainItem, kDataVariable);
}

} // namespace

// The order matters: BuildUhidDescriptor pairs entry i with collection i and demands equal counts,
// so this list fits a layout of four collections.
std::vector<std::uint8_t> ControllerReportIds() { return {0x01, 0x02, 0xFC, 0xFD}; }

// Writes one application collection per entry of the layout and records which identifier leads
// back to which entry. The field contents are described only as vendor bytes of the right length.
UhidDescriptor BuildUhidDescriptor(const DeviceDescription& layout,
                                   const std::vector<std::uint8_t>& reportIds)
{
    if (reportIds.size() != layout.collections.size())
        throw std::invalid_argument("one report identifier per collection is needed");
    std::set<std::uint8_t> seen;
    Items items;
    UhidDescriptor descriptor;
    for (std::size_t i = 0; i < reportIds.size(); ++i) {
        const platform::HidCaps& caps = layout.collections[i].caps;
        const std::uint8_t id = reportIds[i];
        // Identifier 0 is reserved by HID, and a duplicate would leave reportCollections unable to
        // tell two collections apart. A failed insert reveals the duplicate.
        if (id == 0 || !seen.insert(id).second)
            throw std::invalid_argument("report identifiers must be distinct and not 0");
        if (caps.inputReportLength > kMaxReportLength ||
            caps.outputReportLength > kMaxReportLength ||
            caps.featureReportLength > kMaxReportLength)
            throw std::invalid_argument("a report of this collection is too long for uhid");
        // The usage page is a global item and the previous round left it at the vendor page, so
        // each collection has to set its own before its usage.
        items.Short(kUsagePage, caps.usagePage);
        items.Short(kUsage, caps.usage);
        items.Short(kCollection, kApplication);
        items.Short(kReportId, id);
        // Changed only after the collection is open, since the collection's own usage belongs to
        // the page in caps.
        items.Short(kUsagePage, kVendorPage);
        items.Short(kLogicalMinimum, 0);
        // Short would encode 0xFF in one byte, which reads as -1 and lies below the minimum of 0.
        items.Wide(kLogicalMaximum, 0xFF);
        items.Short(kReportSize, 8);
        Field(items, kInput, caps.inputReportLength);
        Field(items, kOutput, caps.outputReportLength);
        Field(items, kFeature, caps.featureReportLength);
        items.Plain(kEndCollection);
        descriptor.reportCollections[id] = i;
    }
    descriptor.bytes = items.Take();
    return descriptor;
}

} // namespace kelvara::sim

namespace kelvara::sim {

namespace {

// Has to be compared with the whole prefix before any masking; its low bits would otherwise pass
// for a two-byte short item.
constexpr std::uint8_t kLongItem = 0xFE;
constexpr std::uint8_t kPush = 0xA4;
constexpr std::uint8_t kPop = 0xB4;
// Bounds the memory that a run of Push items can claim.
constexpr std::size_t kMostPushes = 64;

// Expects a prefix whose size bits are already masked off.
bool IsMainReport(std::uint8_t tagAndType)
{
    return tagAndType == kInput || tagAndType == kOutput || tagAndType == kFeature;
}

} // namespace

// Keeps the bytes unchanged and walks them item by item to find which top-level application
// collection, counted from 0, declares each report identifier. More than "most" such collections
// is an error, as is any item that runs past the end.
UhidDescriptor RecordedUhidDescriptor(const std::vector<std::uint8_t>& descriptor, std::size_t most)
{
    UhidDescriptor out;
    out.bytes = descriptor;
    std::size_t depth = 0;
    std::size_t applications = 0;
    std::uint8_t reportId = 0;
    std::vector<std::uint8_t> pushed;
    std::size_t at = 0;
    while (at < descriptor.size()) {
        const std::uint8_t prefix = descriptor[at];
        if (prefix == kLongItem) {
            if (descriptor.size() - at < 3)
                throw std::invalid_argument("a long item runs past the descriptor's end");
            // Three header bytes (prefix, data size, tag) come before the data, so a size byte of
            // 5 skips 8 bytes in total.
            const std::size_t skip = 3u + descriptor[at + 1];
            if (descriptor.size() - at < skip)
                throw std::invalid_argument("a long item runs past the descriptor's end");
            at += skip;
            continue;
        }
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // The loop condition guarantees at least one byte here, so the subtraction cannot wrap.
        if (descriptor.size() - at - 1 < size)
            throw std::invalid_argument("an item runs past the descriptor's end");
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= static_cast<std::uint32_t>(descriptor[at + 1 + i]) << (8 * i);
        at += 1 + size;
        const std::uint8_t item = prefix & 0xFC;
        if (item == kCollection) {
            // Nested collections and top-level ones of another type do not advance the count. The
            // increment comes last in the condition so that it happens only for those that
            // qualify.
            if (depth == 0 && value == kApplication && ++applications > most)
                throw std::invalid_argument("the descriptor has more application collections "
                                            "than the device");
            ++depth;
        } else if (item == kEndCollection) {
            if (depth == 0)
                throw std::invalid_argument("an End Collection without its Collection");
            --depth;
        } else if (item == kReportId) {
            reportId = static_cast<std::uint8_t>(value);
        } else if (item == kPush) {
            if (pushed.size() == kMostPushes)
                throw std::invalid_argument("too many Push items");
            // The report identifier is a global item, so Push saves it and Pop brings it back. The
            // other global items do not affect the mapping and are not tracked.
            pushed.push_back(reportId);
        } else if (item == kPop) {
            if (pushed.empty())
                throw std::invalid_argument("a Pop without its Push");
            reportId = pushed.back();
            pushed.pop_back();
        } else if (IsMainReport(item)) {
            if (depth == 0 || applications == 0)
                throw std::invalid_argument("a report outside an application collection");
            if (reportId == 0)
                throw std::invalid_argument("a report without a report identifier");
            // emplace leaves an existing entry alone. Input and output reports of one collection
            // may therefore share an identifier, while the same identifier under a later
            // collection is rejected.
            const auto [owner, fresh] = out.reportCollections.emplace(reportId, applications - 1);
            if (!fresh && owner->second != applications - 1)
                throw std::invalid_argument("a report identifier in two collections");
        }
    }
    if (depth != 0)
        throw std::invalid_argument("a Collection without its End Collection");
    return out;
}

} // namespace kelvara::sim
