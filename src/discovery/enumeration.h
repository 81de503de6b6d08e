// Finding the attached controllers: HID collections grouped by device and
// recognised by their usages and report lengths, never by vendor or product.
#pragma once

#include <kelvara/kelvara.h>
#include <kelvara/platform.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvara {

// The most controllers one enumeration reports.
inline constexpr std::size_t kMaxGroups = KELVARA_MAX_DEVICES;

// The classification of one group of collections. The counts stay beside
// the record: only the record leaves the enumeration.
struct InterfaceGroup {
    std::string groupKey;
    _DeviceInfo record{};
    int featureCount = 0;     // 0xFF00/0 with a 5-byte feature and a 7-byte input report
    int vendorCount = 0;      // 0xFF00/0 with 64-byte input and output reports
    int mouseCount = 0;       // 1/2
    int touchScreenCount = 0; // 0x0D/4
    int keyboardCount = 0;    // 1/6
};

// Whether a classified group is a controller: at least two vendor
// collections, and exactly one mouse or exactly one touch-screen collection.
bool IsController(const InterfaceGroup& group);

// Opens each path for querying only and classifies the group from the
// collections that answer. The result's groupKey is empty.
InterfaceGroup ClassifyGroup(platform::HidSystem& system, const std::vector<std::string>& paths);

// What a cached classification is checked against on every pass: the HID
// attributes and capabilities of the group's first collection.
struct GroupStamp {
    platform::HidAttributes attributes;
    platform::HidCaps caps;
};
bool operator==(const GroupStamp& a, const GroupStamp& b);

// Lists controllers and remembers each group's classification for as long
// as the group stays present, so that the 100 ms hot-plug pass opens one
// collection per group, not all of them, once everything attached is known.
// A cached classification serves only the collections it was made from:
// the group key, the group's paths and the stamp of its first collection
// must all match. A group that gained or lost a collection, and a device
// replaced at the same paths between two passes (a re-plug into the same
// port can keep them), are classified afresh. Not
// thread-safe: one thread at a time calls FindControllers.
class ControllerEnumerator {
public:
    explicit ControllerEnumerator(std::shared_ptr<platform::HidSystem> system);

    // Writes up to 8 records into out (which holds at least 8), in
    // ascending group-key order; returns how many.
    int FindControllers(_DeviceInfo* out);

    std::size_t CachedGroupCount() const { return groupCache_.size(); }

private:
    bool ListGroups();
    void ForgetVanishedGroups();
    // The groups it points to stay in the cache until the next pass.
    std::size_t ChooseControllers(std::array<const InterfaceGroup*, kMaxGroups>& chosen);
    static void SortByKey(std::array<const InterfaceGroup*, kMaxGroups>& groups, std::size_t count);
    const InterfaceGroup& CachedOrClassified(std::size_t slot);

    struct CachedGroup {
        std::vector<std::string> paths;
        std::optional<GroupStamp> stamp; // empty: the first collection did not answer
        InterfaceGroup group;
    };
    bool Serves(const CachedGroup& cached, std::size_t slot,
                const std::optional<GroupStamp>& stamp) const;

    std::shared_ptr<platform::HidSystem> system_;
    // Kept across calls so that a pass reuses their storage.
    std::vector<std::string> paths_;
    // One slot per distinct key, in the order the keys first appear.
    std::size_t slotCount_ = 0;
    std::vector<std::string_view> slotKeys_;
    std::vector<std::vector<std::size_t>> slotPaths_;
    // From key to slot, for this pass's listing; its keys view paths_.
    std::unordered_map<std::string_view, std::size_t> slotIndex_;
    std::map<std::string, CachedGroup, std::less<>> groupCache_;
};

} // namespace kelvara
