// The enumeration over a simulated HID system whose devices are made up
// from the input: attributes, interface numbers, instance ids, collections
// with any usages and report lengths, any interface path, failing queries
// and opens, devices plugged and unplugged between passes.
//
// After every pass: at most eight controllers, each record complete and
// its texts terminated, its reply and input paths among those listed, in
// ascending group-key order with one record per group. The enumerator
// keeps a group's classification while the group stays present; while no
// fault has been switched on and no present group has changed its
// collections, it must find exactly what a fresh enumerator finds.
//
// Input: operations, each a byte followed by what it needs:
//   0  plug a device:  vendor, product, version (2 bytes each), interface,
//      instance-id choice (0 fresh, 1..3 shared ones, 4+ a text: length
//      byte and bytes), collection count (low 3 bits), then per
//      collection: usage page choice, usage, input, output and feature
//      length choices, path choice (0 default, else a text: length byte
//      and bytes)
//   1  unplug device n (next byte)
//   2  enumerate and check
//   3  the enumeration fails / works again
//   4  query fault on device n, collection c (next two bytes, then a
//      byte: bit 0 attributes fail, bit 1 capabilities fail)
//   5  open fault on device n, collection c (next two bytes)
#include "platform/interface_path.h"
#include "util/text_field.h"
#include "discovery/enumeration.h"

#include <kelvara/simulator.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using kelvara::platform::HidCaps;
using kelvara::sim::CollectionDescription;
using kelvara::sim::DeviceDescription;

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "enumeration fuzzer: %s\n", what);
        std::abort();
    }
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
    std::string Text()
    {
        const std::size_t n = std::min<std::size_t>(Byte() * 2u, size_ - at_);
        std::string text(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        // Paths and ids come from C strings on every HID system.
        std::replace(text.begin(), text.end(), '\0', '0');
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::uint16_t UsagePage(Input& in)
{
    switch (const std::uint8_t choice = in.Byte(); choice % 5) {
    case 0:
        return 0xFF00;
    case 1:
        return 0x01;
    case 2:
        return 0x0D;
    case 3:
        return in.Word();
    default:
        return choice;
    }
}

std::uint16_t ReportLength(Input& in)
{
    static constexpr std::uint16_t kCommon[] = {0, 5, 7, 64, 65, 63, 8, 1};
    const std::uint8_t choice = in.Byte();
    return choice < 0xF8 ? kCommon[choice % 8] : in.Word();
}

DeviceDescription MakeDevice(Input& in)
{
    DeviceDescription description;
    description.attributes.vendorId = in.Word();
    description.attributes.productId = in.Word();
    description.attributes.versionNumber = in.Word();
    description.interfaceNumber = in.Byte();
    switch (const std::uint8_t choice = in.Byte()) {
    case 0:
        break;
    case 1:
        description.instanceId = "7&2f1e9c3&0";
        break;
    case 2:
        description.instanceId = "7&2f1e9c3";
        break;
    case 3:
        description.instanceId = "a";
        break;
    default:
        description.instanceId = in.Text();
        (void)choice;
    }
    const int count = in.Byte() & 7;
    for (int i = 0; i < count; ++i) {
        CollectionDescription collection;
        HidCaps& caps = collection.caps;
        caps.usagePage = UsagePage(in);
        caps.usage = static_cast<std::uint16_t>(in.Byte() % 8);
        caps.inputReportLength = ReportLength(in);
        caps.outputReportLength = ReportLength(in);
        caps.featureReportLength = ReportLength(in);
        if (in.Byte() != 0)
            collection.path = in.Text();
        description.collections.push_back(std::move(collection));
    }
    return description;
}

template <std::size_t N> bool Terminated(const char (&field)[N])
{
    return std::memchr(field, '\0', N) != nullptr;
}

// What the pass saw, printed before a failed check ends the run.
void Dump(const _DeviceInfo* found, int count, const std::vector<std::string>& listed)
{
    for (const std::string& path : listed)
        std::fprintf(stderr, "listed: %s\n", path.c_str());
    for (int i = 0; i < count; ++i)
        std::fprintf(stderr, "found %d: reply %s input %s\n", i, found[i].replyPath,
                     found[i].inputPath);
}

// `stale`: groups whose records may name collections that have gone.
void CheckRecords(const _DeviceInfo* found, int count, const std::vector<std::string>& listed,
                  const std::set<std::string>& stale)
{
    if (std::getenv("KELVARA_FUZZ_VERBOSE") != nullptr)
        Dump(found, count, listed);
    Require(count >= 0 && count <= KELVARA_MAX_DEVICES, "more than eight controllers");
    std::string previousKey;
    for (int i = 0; i < count; ++i) {
        const _DeviceInfo& record = found[i];
        Require(record.deviceType == 1 && record.maxPoints == KELVARA_MAX_CONTACTS,
                "incomplete record");
        Require(Terminated(record.manufacturer) && Terminated(record.product) &&
                    Terminated(record.devicePath) && Terminated(record.sparePath1) &&
                    Terminated(record.sparePath2) && Terminated(record.featurePath) &&
                    Terminated(record.replyPath) && Terminated(record.inputPath) &&
                    Terminated(record.touchScreenPath),
                "text field without its terminator");
        const std::string reply(kelvara::FieldText(record.replyPath));
        const std::string inputPath(kelvara::FieldText(record.inputPath));
        Require(reply == kelvara::FieldText(record.devicePath),
                "device path is not the reply path");
        const std::string key(kelvara::platform::interface_path::GroupKeyOf(reply));
        if (stale.count(key) == 0)
            Require(std::find(listed.begin(), listed.end(), reply) != listed.end() &&
                        std::find(listed.begin(), listed.end(), inputPath) != listed.end(),
                    "reply or input path that nothing listed");
        Require(!key.empty(), "controller without a group key");
        Require(kelvara::platform::interface_path::GroupKeyOf(inputPath) == key,
                "reply and input of two groups");
        Require(i == 0 || previousKey < key, "controllers out of key order or repeated");
        previousKey = key;
    }
}

// The paths of each group, as one listing shows them.
using GroupPaths = std::map<std::string, std::vector<std::string>>;

GroupPaths PathsByGroup(const std::vector<std::string>& listed)
{
    GroupPaths groups;
    for (const std::string& path : listed)
        groups[std::string(kelvara::platform::interface_path::GroupKeyOf(path))].push_back(path);
    for (auto& [key, paths] : groups)
        std::sort(paths.begin(), paths.end());
    return groups;
}

// Groups whose collections changed while they stayed present (`touched`:
// groups of devices plugged or unplugged since the last listing): the
// enumerator still holds their first classification.
void UpdateStale(const GroupPaths& before, const GroupPaths& now,
                 const std::set<std::string>& touched, std::set<std::string>& stale)
{
    std::erase_if(stale, [&](const std::string& key) { return now.count(key) == 0; });
    for (const auto& [key, paths] : now) {
        const auto earlier = before.find(key);
        if (earlier != before.end() && (earlier->second != paths || touched.count(key) != 0))
            stale.insert(key);
    }
}

void Touch(kelvara::sim::VirtualDevice& device, std::set<std::string>& touched)
{
    for (std::size_t i = 0; i < device.CollectionCount(); ++i)
        touched.insert(std::string(
            kelvara::platform::interface_path::GroupKeyOf(device.Collection(i).Path())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    auto hid = std::make_shared<kelvara::sim::SimulatedHidSystem>();
    kelvara::ControllerEnumerator enumerator(hid);
    std::vector<std::shared_ptr<kelvara::sim::VirtualDevice>> devices;
    bool faults = false;
    bool enumerationFails = false;
    int passes = 0;
    GroupPaths lastListing;
    std::set<std::string> stale;
    std::set<std::string> touched;

    const auto collectionOf = [&](std::uint8_t n,
                                  std::uint8_t c) -> kelvara::sim::VirtualCollection* {
        if (devices.empty())
            return nullptr;
        kelvara::sim::VirtualDevice& device = *devices[n % devices.size()];
        if (device.CollectionCount() == 0)
            return nullptr;
        return &device.Collection(c % device.CollectionCount());
    };

    while (!in.Empty() && passes < 64) {
        switch (in.Byte() % 6) {
        case 0:
            if (devices.size() < 16) {
                devices.push_back(hid->AddDevice(MakeDevice(in)));
                Touch(*devices.back(), touched);
            }
            break;
        case 1:
            if (!devices.empty()) {
                const std::size_t n = in.Byte() % devices.size();
                Touch(*devices[n], touched);
                hid->RemoveDevice(devices[n]);
                devices.erase(devices.begin() + static_cast<long>(n));
            }
            break;
        case 2: {
            ++passes;
            _DeviceInfo found[KELVARA_MAX_DEVICES];
            std::memset(found, 0xA5, sizeof found);
            const int count = enumerator.FindControllers(found);
            std::vector<std::string> listed;
            const bool listing = hid->ListPaths(listed);
            Require(listing != enumerationFails, "listing fails other than switched");
            Require(listing || count == 0, "controllers found without a listing");
            if (listing) {
                const GroupPaths now = PathsByGroup(listed);
                UpdateStale(lastListing, now, touched, stale);
                lastListing = now;
                touched.clear();
            }
            CheckRecords(found, count, listed, stale);
            if (!faults && listing && stale.empty()) {
                kelvara::ControllerEnumerator fresh(hid);
                _DeviceInfo again[KELVARA_MAX_DEVICES];
                std::memset(again, 0xA5, sizeof again);
                Require(fresh.FindControllers(again) == count &&
                            std::memcmp(found, again,
                                        sizeof(_DeviceInfo) * static_cast<std::size_t>(count)) == 0,
                        "cached enumeration differs from a fresh one");
            }
            break;
        }
        case 3:
            enumerationFails = !enumerationFails;
            hid->SetEnumerationFails(enumerationFails);
            break;
        case 4: {
            const std::uint8_t n = in.Byte();
            const std::uint8_t c = in.Byte();
            const std::uint8_t which = in.Byte();
            if (kelvara::sim::VirtualCollection* collection = collectionOf(n, c)) {
                collection->SetQueryFault((which & 1) != 0, (which & 2) != 0);
                faults = true;
            }
            break;
        }
        default: {
            const std::uint8_t n = in.Byte();
            const std::uint8_t c = in.Byte();
            if (kelvara::sim::VirtualCollection* collection = collectionOf(n, c)) {
                collection->SetOpenFault(kelvara::sim::OpenFault::Gone);
                faults = true;
            }
            break;
        }
        }
    }
    return 0;
}
