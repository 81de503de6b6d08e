#include "discovery/enumeration.h"

#include "discovery/device_record.h"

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

// The view-returning core of GroupKeyFromPath; the pass runs it on every
// listed path and must not allocate.
std::string_view GroupKeyOf(std::string_view path)
{
    std::array<std::string_view, 3> tokens;
    std::size_t found = 0;
    std::size_t start = 0;
    while (found < tokens.size() && start <= path.size()) {
        std::size_t end = path.find('#', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            tokens[found++] = path.substr(start, end - start);
        start = end + 1;
    }
    if (found < tokens.size())
        return {};
    const std::string_view ids = tokens[1];
    if (ids.find("vid") == std::string_view::npos || ids.find("pid") == std::string_view::npos)
        return {};
    const std::string_view instance = tokens[2];
    const std::size_t lastAmpersand = instance.rfind('&');
    if (lastAmpersand == std::string_view::npos)
        return instance;
    return instance.substr(0, lastAmpersand);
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

} // namespace

std::string GroupKeyFromPath(std::string_view path) { return std::string(GroupKeyOf(path)); }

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

    std::array<std::size_t, kMaxGroups> chosen{};
    const std::size_t count = ChooseControllers(chosen);
    SortByKey(chosen, count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = CachedOrClassified(chosen[i]).record;
    return static_cast<int>(count);
}

// The first 8 groups, in the order their keys first appear, that are
// controllers. Groups that cannot be controllers (a keyboard, a mouse, any
// single collection) take none of the 8 places: on a machine with many HID
// devices they would otherwise hide a controller listed after them. Groups
// after the eighth controller are not opened.
std::size_t ControllerEnumerator::ChooseControllers(std::array<std::size_t, kMaxGroups>& chosen)
{
    std::size_t count = 0;
    for (std::size_t slot = 0; slot < slotCount_ && count < kMaxGroups; ++slot) {
        if (slotPaths_[slot].size() < 2)
            continue;
        const InterfaceGroup& group = CachedOrClassified(slot);
        if (IsController(group))
            chosen[count++] = slot;
    }
    return count;
}

// Ascending byte order of the keys; a key that is a prefix of another
// comes first.
void ControllerEnumerator::SortByKey(std::array<std::size_t, kMaxGroups>& slots,
                                     std::size_t count) const
{
    // Insertion sort: at most eight entries.
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t slot = slots[i];
        std::size_t at = i;
        for (; at > 0 && slotKeys_[slot] < slotKeys_[slots[at - 1]]; --at)
            slots[at] = slots[at - 1];
        slots[at] = slot;
    }
}

// Lists the present interfaces into groups, one per key, in the order the
// keys first appear. The slots' storage is kept from pass to pass.
bool ControllerEnumerator::ListGroups()
{
    if (!system_->ListPaths(paths_))
        return false;
    slotCount_ = 0;
    ResetSlotIndex(paths_.size());
    for (std::size_t index = 0; index < paths_.size(); ++index) {
        if (paths_[index].size() > kMaxPathLength)
            continue;
        const std::string_view key = GroupKeyOf(paths_[index]);
        if (key.empty())
            continue;
        std::uint32_t& entry = SlotEntry(key);
        if (entry != kNoSlot) {
            slotPaths_[entry].push_back(index);
            continue;
        }
        if (slotCount_ == slotKeys_.size()) {
            slotKeys_.emplace_back();
            slotPaths_.emplace_back();
        }
        slotKeys_[slotCount_] = key;
        slotPaths_[slotCount_].clear();
        slotPaths_[slotCount_].push_back(index);
        entry = static_cast<std::uint32_t>(slotCount_++);
    }
    return true;
}

// An open-addressing table from key to slot, sized for every listed path at
// half load and kept from pass to pass, so that grouping stays linear in the
// number of paths and allocates nothing once the system's size is known.
void ControllerEnumerator::ResetSlotIndex(std::size_t paths)
{
    std::size_t size = 16;
    while (size < 2 * paths)
        size *= 2;
    slotIndex_.assign(size, kNoSlot);
}

std::uint32_t& ControllerEnumerator::SlotEntry(std::string_view key)
{
    const std::size_t mask = slotIndex_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(key)&mask;; at = (at + 1) & mask) {
        std::uint32_t& entry = slotIndex_[at];
        if (entry == kNoSlot || slotKeys_[entry] == key)
            return entry;
    }
}

std::size_t ControllerEnumerator::FindSlot(std::string_view key)
{
    const std::uint32_t entry = SlotEntry(key);
    return entry == kNoSlot ? slotCount_ : entry;
}

void ControllerEnumerator::ForgetVanishedGroups()
{
    std::erase_if(groupCache_, [&](const InterfaceGroup& group) {
        return FindSlot(group.groupKey) == slotCount_;
    });
}

const InterfaceGroup& ControllerEnumerator::CachedOrClassified(std::size_t slot)
{
    const std::string_view key = slotKeys_[slot];
    // Slots are asked for in listing order, which is mostly the cache's.
    const std::size_t cached = groupCache_.size();
    for (std::size_t step = 0; step < cached; ++step) {
        const std::size_t at = (cacheHint_ + step) % cached;
        if (groupCache_[at].groupKey == key) {
            cacheHint_ = at + 1;
            return groupCache_[at];
        }
    }
    std::vector<std::string> paths;
    paths.reserve(slotPaths_[slot].size());
    for (std::size_t index : slotPaths_[slot])
        paths.push_back(paths_[index]);
    InterfaceGroup group = ClassifyGroup(*system_, paths);
    group.groupKey = key;
    groupCache_.push_back(std::move(group));
    return groupCache_.back();
}

} // namespace kelvara
