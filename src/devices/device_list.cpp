/*
 * Guards the list of held controllers with one shared mutex: lookups and walks take it shared,
 * Append and Erase take it exclusively. Results leave as shared pointers or copied records, so
 * they stay usable after the lock is released, even if the controller is erased meanwhile. A
 * reader thread learns that it must end by asking about its device index, which stops matching
 * once Erase has run.
 */
#include "devices/device_list.h"

#include "util/text_field.h"

#include <algorithm>
#include <mutex>

namespace kelvara {

std::vector<DeviceContextPtr> DeviceList::Snapshot() const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return {devices_.begin(), devices_.end()};
}

int DeviceList::CopyRecords(_DeviceInfo* dest, int maxCount) const
{
    if (dest == nullptr || maxCount < 0)
        return 0;
    int copied = 0;
    // The lock is already released when the loop body runs; the temporary vector keeps each
    // context alive until the loop ends.
    for (const DeviceContextPtr& context : Snapshot()) {
        if (maxCount != 0 && copied >= maxCount)
            break;
        dest[copied++] = context->transport->Record();
    }
    return copied;
}

DeviceContextPtr DeviceList::Find(const _DeviceInfo& record) const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    for (const DeviceContextPtr& context : devices_) {
        // SameDevice also compares the version, so a record carrying a different version from the
        // held one finds nothing.
        if (SameDevice(context->transport->Record(), record))
            return context;
    }
    return nullptr;
}

std::shared_ptr<HidDevice> DeviceList::FindTransport(const _DeviceInfo& record) const
{
    const DeviceContextPtr context = Find(record);
    return context ? context->transport : nullptr;
}

// Reserves nothing: an index counts as taken only once Append has listed its context. With 0, 1
// and 3 held, the result is 2.
int DeviceList::NextFreeIndex() const
{
    bool used[KELVARA_MAX_DEVICES] = {};
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        for (const DeviceContextPtr& context : devices_) {
            const std::uint16_t index = context->transport->DeviceIndex();
            if (index < KELVARA_MAX_DEVICES)
                used[index] = true;
        }
    }
    for (int index = 0; index < KELVARA_MAX_DEVICES; ++index) {
        if (!used[index])
            return index;
    }
    return -1;
}

template <class Flag> bool DeviceList::ReaderShouldRun(int index, Flag flag) const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    for (const DeviceContextPtr& context : devices_) {
        if (context->transport->DeviceIndex() == index)
            return ((*context).*flag).load(std::memory_order_acquire) != 0;
    }
    return false;
}

bool DeviceList::InputReaderShouldRun(int index) const
{
    return ReaderShouldRun(index, &DeviceContext::inputReaderRunning);
}

bool DeviceList::ReplyReaderShouldRun(int index) const
{
    return ReaderShouldRun(index, &DeviceContext::replyReaderRunning);
}

void DeviceList::Append(DeviceContextPtr context)
{
    std::unique_lock<std::shared_mutex> lock(mutex_);
    devices_.push_back(std::move(context));
}

bool DeviceList::Erase(const DeviceContext* context)
{
    std::unique_lock<std::shared_mutex> lock(mutex_);
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        // Matches by address without dereferencing the argument, so a null or already erased
        // context just yields false.
        if (it->get() == context) {
            devices_.erase(it);
            return true;
        }
    }
    return false;
}

bool DeviceList::AnyGone() const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return std::any_of(devices_.begin(), devices_.end(),
                       [](const DeviceContextPtr& context) { return context->transport->Gone(); });
}

} // namespace kelvara
