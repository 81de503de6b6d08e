/*
 * Keeps the list of plugged-in simulated devices and answers listing and opening by path from it.
 * Adding and removing change the list under one mutex; an open looks its path up under that mutex
 * and then works on the collection it found without it. Collections are held by shared pointers,
 * so a query opened earlier still has its collection after the device has left the list.
 */
#include <kelvara/sim/hid_system.h>

#include "platform/sim/sim_channel.h"
#include "platform/sim/sim_device.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace kelvara::sim {

namespace {

class SimQuery final : public platform::HidQuery {
public:
    explicit SimQuery(std::shared_ptr<SimCollection> collection)
        : collection_(std::move(collection))
    {
    }
    bool GetAttributes(platform::HidAttributes& out) override
    {
        return collection_->Attributes(out);
    }
    bool GetCaps(platform::HidCaps& out) override { return collection_->CapsForQuery(out); }
    bool GetReportDescriptor(std::vector<std::uint8_t>& out) override
    {
        out = collection_->ReportDescriptor();
        // An empty descriptor is reported as a failure, so the caller need not look at the bytes
        // to know there is none.
        return !out.empty();
    }

private:
    std::shared_ptr<SimCollection> collection_;
};

// Instance ids as Windows makes them up: "7&<8 hex digits>&0".
std::string FreshInstanceId(std::uint32_t serial)
{
    char id[32];
    // Serial 0 gives "7&2f1e9c3&0" and serial 1 gives "7&2f2eac4&0", as each step adds 0x10101.
    std::snprintf(id, sizeof id, "7&%x&0", 0x2f1e9c3u + serial * 0x10101u);
    return id;
}

} // namespace

// The mutex guards the device list and the two plain counters; the atomics are read and written
// without it.
struct SimulatedHidSystem::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<SimDevice>> devices; // in plug-in order
    std::uint32_t devicesMade = 0;                   // instance ids made up
    std::size_t devicesAdded = 0;
    std::atomic<bool> enumerationFails{false};
    std::atomic<std::uint64_t> queryOpens{0};
    std::atomic<std::uint64_t> ioOpens{0};

    // Compares whole paths in plug-in order, so of two collections with the same path the one
    // plugged in first is found. Null when no device in the list has the path.
    std::shared_ptr<SimCollection> Find(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& device : devices) {
            for (const auto& collection : device->Collections()) {
                if (collection->Path() == path)
                    return collection;
            }
        }
        return nullptr;
    }
};

SimulatedHidSystem::SimulatedHidSystem() : state_(std::make_shared<State>()) {}

SimulatedHidSystem::~SimulatedHidSystem() = default;

std::shared_ptr<VirtualDevice> SimulatedHidSystem::AddDevice(const DeviceDescription& description)
{
    std::string instanceId = description.instanceId;
    if (instanceId.empty()) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Only made-up ids advance this counter; a device that brings its own id leaves the series
        // where it was.
        instanceId = FreshInstanceId(state_->devicesMade++);
    }
    // Built between the two locked sections, so that making the collections does not hold up other
    // callers.
    auto device = std::make_shared<SimDevice>(description, instanceId);
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->devices.push_back(device);
    ++state_->devicesAdded;
    return device;
}

void SimulatedHidSystem::RemoveDevice(const std::shared_ptr<VirtualDevice>& device)
{
    std::shared_ptr<SimDevice> removed;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto& devices = state_->devices;
        const auto found = std::find_if(devices.begin(), devices.end(),
                                        [&](const auto& held) { return held == device; });
        // A device that is not in the list, for instance because it was removed before, is left
        // alone.
        if (found == devices.end())
            return;
        removed = std::move(*found);
        devices.erase(found);
    }
    // Unplugged once it is off the list and the lock is let go: a lookup that starts now no longer
    // finds it, and the collections do their own locking without this mutex held.
    removed->Unplug();
}

void SimulatedHidSystem::RemoveAllDevices()
{
    std::vector<std::shared_ptr<SimDevice>> removed;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The swap empties the list in one step and leaves the unplugging to be done without the
        // lock.
        removed.swap(state_->devices);
    }
    for (const auto& device : removed)
        device->Unplug();
}

std::size_t SimulatedHidSystem::DevicesAdded() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->devicesAdded;
}

void SimulatedHidSystem::SetEnumerationFails(bool fail)
{
    state_->enumerationFails.store(fail, std::memory_order_release);
}

std::uint64_t SimulatedHidSystem::QueryOpenCount() const
{
    return state_->queryOpens.load(std::memory_order_acquire);
}

std::uint64_t SimulatedHidSystem::IoOpenCount() const
{
    return state_->ioOpens.load(std::memory_order_acquire);
}

bool SimulatedHidSystem::ListPaths(std::vector<std::string>& paths)
{
    // On failure the caller's vector is left as it was.
    if (state_->enumerationFails.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Both passes run under the one lock, so the count still fits when the paths are written.
    std::size_t count = 0;
    for (const auto& device : state_->devices)
        count += device->Collections().size();
    // Assigning into the strings already there reuses their storage: a
    // caller that keeps its vector lists without allocating.
    paths.resize(count);
    std::size_t next = 0;
    for (const auto& device : state_->devices) {
        for (const auto& collection : device->Collections())
            paths[next++] = collection->Path();
    }
    return true;
}

std::unique_ptr<platform::HidQuery> SimulatedHidSystem::OpenQuery(const std::string& path)
{
    // Counted before the lookup, so attempts that fail are counted too.
    state_->queryOpens.fetch_add(1, std::memory_order_acq_rel);
    std::shared_ptr<SimCollection> collection = state_->Find(path);
    if (!collection || !collection->QueryOpens())
        return nullptr;
    return std::make_unique<SimQuery>(std::move(collection));
}

std::shared_ptr<platform::HidChannel> SimulatedHidSystem::OpenChannel(const std::string& path,
                                                                      bool shared)
{
    state_->ioOpens.fetch_add(1, std::memory_order_acq_rel);
    std::shared_ptr<SimCollection> collection = state_->Find(path);
    if (!collection)
        return nullptr;
    // The channel has to exist first, because the collection is given its pointer to register. If
    // the collection refuses it, the channel is dropped here and the caller gets null.
    auto channel = std::make_shared<SimChannel>(collection, shared);
    if (!collection->AttachAndNote(channel.get(), shared))
        return nullptr;
    return channel;
}

} // namespace kelvara::sim
