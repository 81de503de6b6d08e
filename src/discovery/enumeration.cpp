#include "discovery/enumeration.h"

#include "platform/interface_path.h"
#include "util/text_field.h"

#include <algorithm>

namespace kelvara {

namespace {

// The record's path fields hold 259 characters and a NUL. A longer path
// cannot be stored whole, and a cut one would name nothing the transport
// could open, so such an interface is left out of the enumeration.
constexpr std::size_t kMaxPathLength = KELVARA_PATH_SIZE - 1;

constexpr std::uint16_t kVendorUsagePage = 0xFF00;
constexpr std::uint16_t kGenericDesktop = 0x01;
constexpr std::uint16_t kDigitizer = 0x0D;
constexpr std::uint16_t kMouseUsage = 0x02;
constexpr std::uint16_t kKeyboardUsage = 0x06;
constexpr std::uint16_t kTouchScreenUsage = 0x04;
constexpr std::uint16_t kVendorReportLength = 64;
constexpr std::uint16_t kFeatureReportLength = 5;
constexpr std::uint16_t kFeatureInputLength = 7;

// The pass groups every listed path and must not allocate for it.
constexpr std::string_view GroupKeyOf(std::string_view path)
{
    return platform::interface_path::GroupKeyOf(path);
}

struct Collections {
    std::vector<const std::string*> vendor;
    std::vector<const std::string*> feature;
    const std::string* touchScreen = nullptr;
};

void Count(const platform::HidCaps& caps, const std::string& path, InterfaceGroup& group,
           Collections& found)
{
    if (caps.usagePage == kVendorUsagePage && caps.usage == 0) {
        if (caps.inputReportLength == kVendorReportLength &&
            caps.outputReportLength == caps.inputReportLength) {
            found.vendor.push_back(&path);
            ++group.vendorCount;
        } else if (caps.featureReportLength == kFeatureReportLength &&
                   caps.inputReportLength == kFeatureInputLength) {
            found.feature.push_back(&path);
            ++group.featureCount;
        }
    } else if (caps.usagePage == kGenericDesktop && caps.usage == kMouseUsage) {
        ++group.mouseCount;
    } else if (caps.usagePage == kGenericDesktop && caps.usage == kKeyboardUsage) {
        ++group.keyboardCount;
    } else if (caps.usagePage == kDigitizer && caps.usage == kTouchScreenUsage) {
        ++group.touchScreenCount;
        found.touchScreen = &path;
    }
}

// Which two vendor collections carry commands and touches: a list that
// starts with col03 uses its first two, any other its second and last. Of
// the two, the smaller text in byte order is the reply interface.
void ChooseVendorPair(const Collections& found, _DeviceInfo& record)
{
    const std::vector<const std::string*>& vendor = found.vendor;
    if (vendor.size() < 2)
        return;
    const bool startsAtCol03 = vendor.front()->find("col03") != std::string::npos;
    const std::string& a = startsAtCol03 ? *vendor[0] : *vendor[1];
    const std::string& b = startsAtCol03 ? *vendor[1] : *vendor.back();
    const bool aFirst = std::string_view(a) <= std::string_view(b);
    CopyTextField(record.replyPath, aFirst ? a : b);
    CopyTextField(record.inputPath, aFirst ? b : a);
    CopyTextField(record.devicePath, aFirst ? a : b);
}

std::optional<GroupStamp> StampOf(platform::HidSystem& system, const std::string& path)
{
    const std::unique_ptr<platform::HidQuery> query = system.OpenQuery(path);
    GroupStamp stamp;
    if (!query || !query->GetAttributes(stamp.attributes) || !query->GetCaps(stamp.caps))
        return std::nullopt;
    return stamp;
}

} // namespace

bool operator==(const GroupStamp& a, const GroupStamp& b)
{
    const platform::HidAttributes& x = a.attributes;
    const platform::HidAttributes& y = b.attributes;
    const platform::HidCaps& c = a.caps;
    const platform::HidCaps& d = b.caps;
    return x.vendorId == y.vendorId && x.productId == y.productId &&
           x.versionNumber == y.versionNumber && c.usagePage == d.usagePage && c.usage == d.usage &&
           c.inputReportLength == d.inputReportLength &&
           c.outputReportLength == d.outputReportLength &&
           c.featureReportLength == d.featureReportLength;
}

bool IsController(const InterfaceGroup& group)
{
    return group.vendorCount >= 2 && (group.mouseCount == 1 || group.touchScreenCount == 1);
}

InterfaceGroup ClassifyGroup(platform::HidSystem& system, const std::vector<std::string>& paths)
{
    InterfaceGroup group;
    Collections found;
    platform::HidAttributes attributes;
    for (const std::string& path : paths) {
        const std::unique_ptr<platform::HidQuery> query = system.OpenQuery(path);
        if (!query)
            continue;
        // The last collection that opened gives the ids; one whose
        // attributes cannot be read leaves the earlier ones.
        platform::HidAttributes read;
        if (query->GetAttributes(read))
            attributes = read;
        platform::HidCaps caps;
        if (query->GetCaps(caps))
            Count(caps, path, group, found);
    }

    _DeviceInfo& record = group.record;
    ChooseVendorPair(found, record);
    // The touch-screen path goes out only beside a feature interface.
    if (!found.feature.empty()) {
        CopyTextField(record.featurePath, *found.feature.front());
        if (found.touchScreen != nullptr)
            CopyTextField(record.touchScreenPath, *found.touchScreen);
    }
    record.vendorId = attributes.vendorId;
    record.productId = attributes.productId;
    record.version = attributes.versionNumber;
    record.maxPoints = KELVARA_MAX_CONTACTS;
    record.deviceType = 1;
    return group;
}

ControllerEnumerator::ControllerEnumerator(std::shared_ptr<platform::HidSystem> system)
    : system_(std::move(system))
{
}

int ControllerEnumerator::FindControllers(_DeviceInfo* out)
{
    if (out == nullptr || !system_ || !ListGroups())
        return 0;
    ForgetVanishedGroups();

    std::array<const InterfaceGroup*, kMaxGroups> chosen{};
    const std::size_t count = ChooseControllers(chosen);
    SortByKey(chosen, count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = chosen[i]->record;
    return static_cast<int>(count);
}

// The first 8 groups, in the order their keys first appear, that are
// controllers. Groups that cannot be controllers (a keyboard, a mouse, any
// single collection) take none of the 8 places: on a machine with many HID
// devices they would otherwise hide a controller listed after them. Groups
// after the eighth controller are not opened.
std::size_t
ControllerEnumerator::ChooseControllers(std::array<const InterfaceGroup*, kMaxGroups>& chosen)
{
    std::size_t count = 0;
    for (std::size_t slot = 0; slot < slotCount_ && count < kMaxGroups; ++slot) {
        if (slotPaths_[slot].size() < 2)
            continue;
        const InterfaceGroup& group = CachedOrClassified(slot);
        if (IsController(group))
            chosen[count++] = &group;
    }
    return count;
}

// Ascending byte order of the keys; a key that is a prefix of another
// comes first.
void ControllerEnumerator::SortByKey(std::array<const InterfaceGroup*, kMaxGroups>& groups,
                                     std::size_t count)
{
    // Insertion sort: at most eight entries.
    for (std::size_t i = 1; i < count; ++i) {
        const InterfaceGroup* group = groups[i];
        std::size_t at = i;
        for (; at > 0 && group->groupKey < groups[at - 1]->groupKey; --at)
            groups[at] = groups[at - 1];
        groups[at] = group;
    }
}

// Lists the present interfaces into groups, one per key, in the order the
// keys first appear. The slots' storage is kept from pass to pass.
bool ControllerEnumerator::ListGroups()
{
    if (!system_->ListPaths(paths_))
        return false;
    slotCount_ = 0;
    slotIndex_.clear();
    for (std::size_t index = 0; index < paths_.size(); ++index) {
        if (paths_[index].size() > kMaxPathLength)
            continue;
        const std::string_view key = GroupKeyOf(paths_[index]);
        if (key.empty())
            continue;
        const auto [entry, added] = slotIndex_.try_emplace(key, slotCount_);
        if (!added) {
            slotPaths_[entry->second].push_back(index);
            continue;
        }
        if (slotCount_ == slotKeys_.size()) {
            slotKeys_.emplace_back();
            slotPaths_.emplace_back();
        }
        slotKeys_[slotCount_] = key;
        slotPaths_[slotCount_].clear();
        slotPaths_[slotCount_].push_back(index);
        ++slotCount_;
    }
    return true;
}

void ControllerEnumerator::ForgetVanishedGroups()
{
    std::erase_if(groupCache_, [&](const auto& entry) {
        return slotIndex_.find(std::string_view(entry.first)) == slotIndex_.end();
    });
}

bool ControllerEnumerator::Serves(const CachedGroup& cached, std::size_t slot,
                                  const std::optional<GroupStamp>& stamp) const
{
    const std::vector<std::size_t>& indexes = slotPaths_[slot];
    if (cached.stamp != stamp || cached.paths.size() != indexes.size())
        return false;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        if (cached.paths[i] != paths_[indexes[i]])
            return false;
    }
    return true;
}

const InterfaceGroup& ControllerEnumerator::CachedOrClassified(std::size_t slot)
{
    const std::string_view key = slotKeys_[slot];
    const std::vector<std::size_t>& indexes = slotPaths_[slot];
    const std::optional<GroupStamp> stamp = StampOf(*system_, paths_[indexes.front()]);
    const auto cached = groupCache_.find(key);
    if (cached != groupCache_.end() && Serves(cached->second, slot, stamp))
        return cached->second.group;

    CachedGroup entry{{}, stamp, {}};
    entry.paths.reserve(indexes.size());
    for (std::size_t index : indexes)
        entry.paths.push_back(paths_[index]);
    entry.group = ClassifyGroup(*system_, entry.paths);
    entry.group.groupKey = key;
    CachedGroup& stored = groupCache_[std::string(key)];
    stored = std::move(entry);
    return stored.group;
}

} // namespace kelvara
