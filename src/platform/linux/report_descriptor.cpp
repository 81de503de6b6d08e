/*
 * Turns the bytes of a HID report descriptor into a list of top-level collections with their
 * usage, report identifiers and longest report lengths. A parser walks the bytes once, decoding
 * one item at a time and applying it to running state: global values that last until changed,
 * local values that last until the next main item, and the current collection depth. Fields add
 * their bits to the collection opened last at depth zero, per report type and identifier. The
 * first malformed item ends the parse without a result; otherwise the bit totals become byte
 * lengths at the end.
 */
#include "platform/linux/report_descriptor.h"

#include <algorithm>
#include <array>
#include <limits>

namespace kelvara::platform::hidraw {

namespace {

// The values equal bits 2 and 3 of a short item's prefix, so ReadItem can cast these two bits
// directly.
enum class ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

namespace main_tag {
constexpr std::uint8_t kInput = 0x8;
constexpr std::uint8_t kOutput = 0x9;
constexpr std::uint8_t kCollection = 0xA;
constexpr std::uint8_t kFeature = 0xB;
constexpr std::uint8_t kEndCollection = 0xC;
} // namespace main_tag

namespace global_tag {
constexpr std::uint8_t kUsagePage = 0x0;
constexpr std::uint8_t kReportSize = 0x7;
constexpr std::uint8_t kReportId = 0x8;
constexpr std::uint8_t kReportCount = 0x9;
constexpr std::uint8_t kPush = 0xA;
constexpr std::uint8_t kPop = 0xB;
} // namespace global_tag

namespace local_tag {
constexpr std::uint8_t kUsage = 0x0;
constexpr std::uint8_t kUsageMinimum = 0x1;
} // namespace local_tag

constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::size_t kLongItemHeader = 3;
constexpr std::uint32_t kMaxReportId = 0xFF;

// Lengths are 16-bit in the capabilities; a report beyond that cannot be
// described and marks the descriptor as broken.
constexpr std::uint64_t kMaxReportBits = 8ull * std::numeric_limits<std::uint16_t>::max();
// Counted for unnumbered reports too: an input report of 64 data bytes without a Report ID gives a
// length of 65.
constexpr std::uint64_t kReportIdBits = 8;

struct Item {
    ItemType type = ItemType::Main;
    std::uint8_t tag = 0;
    std::uint32_t data = 0;
    std::size_t dataSize = 0;
    bool isLong = false;
};

// Push and Pop save and restore this as a whole, the report identifier included.
struct GlobalState {
    std::uint32_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

// The usage that names the next collection: the first one declared.
struct LocalState {
    bool haveUsage = false;
    std::uint32_t usage = 0;
    bool extended = false;
};

// Running size of one report. Its fields may be spread over several main items and nested
// collections, so the bits are summed first and rounded to bytes only at the end.
struct ReportBits {
    std::uint8_t id = 0;
    std::uint64_t bits = 0;
};

enum ReportKind : std::size_t { kInputKind = 0, kOutputKind = 1, kFeatureKind = 2, kKindCount };

struct CollectionBuilder {
    TopLevelCollection collection;
    std::array<std::vector<ReportBits>, kKindCount> reports;
};

// Good for one Run: the position only moves forward, and Finish moves the collections out of the
// builders.
class Parser {
public:
    Parser(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::optional<ReportDescriptor> Run()
    {
        Item item;
        while (pos_ < size_) {
            if (!ReadItem(item) || !Apply(item))
                return std::nullopt;
        }
        // A collection still open at the end makes the descriptor malformed. A Push left without
        // its Pop is accepted.
        if (depth_ != 0)
            return std::nullopt;
        return Finish();
    }

private:
    // Needs pos_ < size_, which Run checks, so the prefix can be read and left is at least 1. On
    // success pos_ stands behind the item; on failure it stays.
    bool ReadItem(Item& item)
    {
        const std::size_t left = size_ - pos_;
        const std::uint8_t prefix = data_[pos_];
        // Tested before the short form, because the same byte would also decode as a reserved
        // short item with two data bytes.
        if (prefix == kLongItemPrefix) {
            if (left < kLongItemHeader)
                return false;
            const std::size_t dataSize = data_[pos_ + 1];
            // Compared with what is left rather than by adding to pos_, so the sum cannot wrap.
            // The header check above keeps the subtraction from going below zero.
            if (left - kLongItemHeader < dataSize)
                return false;
            item = Item{};
            item.isLong = true;
            pos_ += kLongItemHeader + dataSize;
            return true;
        }
        // Size code 3 means four bytes, not three. For example, the bytes 85 02 have size code 1,
        // type 1 (Global) and tag 8, so they set Report ID 2.
        static constexpr std::array<std::size_t, 4> kDataSizes = {0, 1, 2, 4};
        const std::size_t dataSize = kDataSizes[prefix & 0x3];
        if (left - 1 < dataSize)
            return false;
        item.type = static_cast<ItemType>((prefix >> 2) & 0x3);
        item.tag = static_cast<std::uint8_t>(prefix >> 4);
        item.dataSize = dataSize;
        item.isLong = false;
        // Run reuses one Item, so the old value must go before the little-endian bytes are merged
        // in. The result is zero-extended, never sign-extended.
        item.data = 0;
        for (std::size_t i = 0; i < dataSize; ++i)
            item.data |= static_cast<std::uint32_t>(data_[pos_ + 1 + i]) << (8 * i);
        pos_ += 1 + dataSize;
        return true;
    }

    bool Apply(const Item& item)
    {
        // No long item is defined; they carry nothing we need.
        if (item.isLong)
            return true;
        switch (item.type) {
        case ItemType::Main:
            return ApplyMain(item);
        case ItemType::Global:
            return ApplyGlobal(item);
        case ItemType::Local:
            ApplyLocal(item);
            return true;
        case ItemType::Reserved:
            return true;
        }
        return true;
    }

    bool ApplyMain(const Item& item)
    {
        // The result is kept rather than returned from the switch, so that the local state is
        // cleared after every main item, unknown tags included.
        bool ok = true;
        switch (item.tag) {
        case main_tag::kCollection:
            OpenCollection();
            break;
        case main_tag::kEndCollection:
            ok = CloseCollection();
            break;
        case main_tag::kInput:
            ok = AddField(kInputKind);
            break;
        case main_tag::kOutput:
            ok = AddField(kOutputKind);
            break;
        case main_tag::kFeature:
            ok = AddField(kFeatureKind);
            break;
        default:
            break;
        }
        // Local items apply to the next main item only.
        local_ = LocalState{};
        return ok;
    }

    bool ApplyGlobal(const Item& item)
    {
        switch (item.tag) {
        case global_tag::kUsagePage:
            global_.usagePage = item.data;
            return true;
        case global_tag::kReportSize:
            global_.reportSize = item.data;
            return true;
        case global_tag::kReportCount:
            global_.reportCount = item.data;
            return true;
        case global_tag::kReportId:
            // Zero is refused because it stands for the unnumbered report in the identifier sets.
            if (item.data == 0 || item.data > kMaxReportId)
                return false;
            global_.reportId = static_cast<std::uint8_t>(item.data);
            // Describes the whole device, so it lies outside the global state and a later Pop does
            // not undo it.
            numbered_ = true;
            return true;
        case global_tag::kPush:
            globalStack_.push_back(global_);
            return true;
        case global_tag::kPop:
            if (globalStack_.empty())
                return false;
            global_ = globalStack_.back();
            globalStack_.pop_back();
            return true;
        default:
            return true;
        }
    }

    void ApplyLocal(const Item& item)
    {
        if (local_.haveUsage)
            return;
        if (item.tag != local_tag::kUsage && item.tag != local_tag::kUsageMinimum)
            return;
        local_.haveUsage = true;
        local_.usage = item.data;
        // A 4-byte usage carries its own usage page in the upper half.
        local_.extended = item.dataSize == 4;
    }

    void OpenCollection()
    {
        // Only the outermost level makes a builder. Nested collections just raise the depth, and
        // their fields count towards the top-level one.
        if (depth_ == 0) {
            CollectionBuilder builder;
            HidCaps& caps = builder.collection.caps;
            if (local_.extended) {
                // A usage of 0x000D0004 gives page 0x0D and usage 0x04, whatever the global usage
                // page is.
                caps.usagePage = static_cast<std::uint16_t>(local_.usage >> 16);
                caps.usage = static_cast<std::uint16_t>(local_.usage & 0xFFFF);
            } else {
                // The page is the one in force when the collection opens, not when the usage was
                // declared. Without a declared usage, the usage is 0.
                caps.usagePage = static_cast<std::uint16_t>(global_.usagePage & 0xFFFF);
                caps.usage = static_cast<std::uint16_t>(local_.usage & 0xFFFF);
            }
            builders_.push_back(std::move(builder));
        }
        ++depth_;
    }

    bool CloseCollection()
    {
        if (depth_ == 0)
            return false;
        --depth_;
        return true;
    }

    // Items outside every collection belong to no collection and are left out.
    bool AddField(ReportKind kind)
    {
        if (depth_ == 0)
            return true;
        // A depth above zero implies that a builder exists, and the last one is the collection
        // still open.
        CollectionBuilder& builder = builders_.back();
        std::vector<ReportBits>& reports = builder.reports[kind];
        auto it = std::find_if(reports.begin(), reports.end(),
                               [&](const ReportBits& r) { return r.id == global_.reportId; });
        if (it == reports.end()) {
            // The entry is made even for a field of zero bits, so such a report still has its
            // identifier byte and a length of 1.
            reports.push_back(ReportBits{global_.reportId, kReportIdBits});
            // push_back may have moved the elements, so the iterator is taken anew.
            it = reports.end() - 1;
        }
        // Widened first: the product of two 32-bit values always fits in 64 bits.
        const std::uint64_t fieldBits =
            static_cast<std::uint64_t>(global_.reportSize) * global_.reportCount;
        // The total starts at 8 and never passes the limit, so the subtraction cannot wrap, and
        // LongestReport can later narrow to 16 bits without loss.
        if (fieldBits > kMaxReportBits - it->bits)
            return false;
        it->bits += fieldBits;
        IdsOf(builder.collection, kind).Add(global_.reportId);
        return true;
    }

    static ReportIdSet& IdsOf(TopLevelCollection& collection, ReportKind kind)
    {
        switch (kind) {
        case kInputKind:
            return collection.inputIds;
        case kOutputKind:
            return collection.outputIds;
        default:
            return collection.featureIds;
        }
    }

    // Rounds each report up to whole bytes: 8 identifier bits and three 1-bit buttons make 11
    // bits, (11 + 7) / 8 = 2 bytes. Without reports the result is 0.
    static std::uint16_t LongestReport(const std::vector<ReportBits>& reports)
    {
        std::uint64_t bytes = 0;
        for (const ReportBits& report : reports)
            bytes = std::max(bytes, (report.bits + 7) / 8);
        return static_cast<std::uint16_t>(bytes);
    }

    ReportDescriptor Finish()
    {
        ReportDescriptor result;
        result.numbered = numbered_;
        result.collections.reserve(builders_.size());
        for (CollectionBuilder& builder : builders_) {
            HidCaps& caps = builder.collection.caps;
            caps.inputReportLength = LongestReport(builder.reports[kInputKind]);
            caps.outputReportLength = LongestReport(builder.reports[kOutputKind]);
            caps.featureReportLength = LongestReport(builder.reports[kFeatureKind]);
            result.collections.push_back(std::move(builder.collection));
        }
        return result;
    }

    // Borrowed from the caller, and must stay valid until Run returns.
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    bool numbered_ = false;
    GlobalState global_;
    LocalState local_;
    std::vector<GlobalState> globalStack_;
    std::vector<CollectionBuilder> builders_;
};

} // namespace

std::optional<ReportDescriptor> ParseReportDescriptor(const std::uint8_t* data, std::size_t size)
{
    // A null pointer with size 0 counts as an empty descriptor, with the same result as a valid
    // pointer and size 0: no collections, not numbered.
    if (data == nullptr)
        return size == 0 ? std::optional<ReportDescriptor>(ReportDescriptor{}) : std::nullopt;
    return Parser(data, size).Run();
}

} // namespace kelvara::platform::hidraw
