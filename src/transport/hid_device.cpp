/*
 * Moves reports between callers and up to three HID channels of one controller, and keeps the
 * controller's record. Open fills the channels and Close empties them; each transfer copies its
 * channel pointer under that interface's mutex and then works without the lock, so a blocked read
 * holds up neither Close nor a write. Commands are written to the same interface that replies are
 * read from. The record has a mutex of its own, and each change to it publishes a fresh immutable
 * copy and raises a version that readers can poll.
 */
#include "transport/hid_device.h"

#include "util/text_field.h"
#include "transport/record_text.h"

#include <cstring>
#include <string>

namespace kelvara {

// One opened HID interface. The channel pointer is swapped under `mutex`
// and copied out before every call, so Close never frees a channel that a
// reader is still inside.
struct HidDevice::Interface {
    mutable std::mutex mutex;
    std::shared_ptr<platform::HidChannel> channel;
    // Of the last successful read; only the interface's one reader uses it.
    bool lostBeforeLastRead = false;
};

// The three Interface objects live as long as the device and only the channels inside them come
// and go, so the methods dereference these pointers without a null check.
HidDevice::HidDevice(std::shared_ptr<platform::HidSystem> system)
    : system_(std::move(system)), reply_(std::make_unique<Interface>()),
      input_(std::make_unique<Interface>()), feature_(std::make_unique<Interface>())
{
}

// Defined here because destroying the unique_ptr members needs the complete Interface type, which
// the header only declares.
HidDevice::~HidDevice() { Close(); }

std::shared_ptr<platform::HidChannel> HidDevice::Channel(const Interface& which) const
{
    std::lock_guard<std::mutex> lock(which.mutex);
    return which.channel;
}

bool HidDevice::Open(const _DeviceInfo* info, bool shared)
{
    if (info == nullptr || IsOpen() || !system_)
        return false;
    shareMode_.store(shared ? 3u : 0u, std::memory_order_relaxed);

    bool anyOpened = false;
    // An empty path or a failed open leaves just that interface without a channel. The others
    // still open, and later transfers on the missing one return kInterfaceClosed.
    const auto openOne = [&](Interface& which, std::string_view path) {
        if (path.empty())
            return;
        std::shared_ptr<platform::HidChannel> channel =
            system_->OpenChannel(std::string(path), shared);
        if (!channel)
            return;
        std::lock_guard<std::mutex> lock(which.mutex);
        which.channel = std::move(channel);
        anyOpened = true;
    };
    openOne(*reply_, FieldText(info->replyPath));
    openOne(*input_, FieldText(info->inputPath));
    openOne(*feature_, FieldText(info->featurePath));

    // Set only after the channels are stored, so a thread that sees the device open also finds
    // them in place.
    if (anyOpened)
        isOpen_.store(true, std::memory_order_release);
    return anyOpened;
}

void HidDevice::Close()
{
    for (Interface* which : {reply_.get(), input_.get(), feature_.get()}) {
        std::shared_ptr<platform::HidChannel> channel;
        {
            std::lock_guard<std::mutex> lock(which->mutex);
            // Taking the pointer out under the lock and closing it afterwards keeps the lock
            // short. A second Close finds null pointers and does nothing more to the channels.
            channel.swap(which->channel);
        }
        // Closing wakes a read that waits on this channel; the reader's own
        // reference keeps the object alive until it has returned.
        if (channel)
            channel->Close();
    }
    isOpen_.store(false, std::memory_order_release);
}

// Unlike Close, this leaves the channel in its Interface, so other calls still find it.
void HidDevice::CancelInputReads()
{
    std::shared_ptr<platform::HidChannel> channel;
    {
        std::lock_guard<std::mutex> lock(input_->mutex);
        channel = input_->channel;
    }
    if (channel)
        channel->CancelReads();
}

void HidDevice::CancelReplyReads()
{
    std::shared_ptr<platform::HidChannel> channel;
    {
        std::lock_guard<std::mutex> lock(reply_->mutex);
        channel = reply_->channel;
    }
    if (channel)
        channel->CancelReads();
}

int HidDevice::ReadReport(Interface& which, unsigned char* buffer, int length, int timeoutMs)
{
    if (!IsOpen())
        return kNotOpen;
    const std::shared_ptr<platform::HidChannel> channel = Channel(which);
    if (!channel)
        return kInterfaceClosed;
    if (timeoutMs < 0 || buffer == nullptr)
        return kBadArgument;
    // Clears a full report whatever the length argument says, so the buffer must hold at least
    // KELVARA_REPORT_SIZE bytes even for a shorter read.
    std::memset(buffer, 0, KELVARA_REPORT_SIZE);
    if (length < 0)
        return kTransferFailed;
    // Zero means no limit here, whereas in ReadWithCancel it means no waiting.
    const int wait = timeoutMs == 0 ? platform::kWaitForever : timeoutMs;
    const int got = channel->Read(buffer, length, wait);
    if (got == platform::kReadTimedOut)
        return kTimedOut;
    // Updated only by a complete read, so a time-out or failure leaves the answer for the last
    // good report intact.
    if (got == length)
        which.lostBeforeLastRead = channel->LostBeforeLastRead();
    // Nothing in this class clears the flag, so a device once found gone stays marked, even after
    // Close.
    if (got == platform::kReadGone)
        gone_.store(true, std::memory_order_release);
    // A short report counts as a failure: 20 bytes received for a length of 64 gives
    // kTransferFailed, not 20.
    return got == length ? got : kTransferFailed;
}

int HidDevice::ReadInput(unsigned char* buffer, int length, int timeoutMs)
{
    return ReadReport(*input_, buffer, length, timeoutMs);
}

bool HidDevice::InputLostBeforeLastRead() const { return input_->lostBeforeLastRead; }

int HidDevice::ReadReply(unsigned char* buffer, int length, int timeoutMs)
{
    return ReadReport(*reply_, buffer, length, timeoutMs);
}

int HidDevice::WriteReport(Interface& which, const unsigned char* buffer, int length)
{
    if (!IsOpen())
        return kNotOpen;
    const std::shared_ptr<platform::HidChannel> channel = Channel(which);
    if (!channel)
        return kInterfaceClosed;
    if (buffer == nullptr)
        return kBadArgument;
    if (length < 0)
        return kTransferFailed;
    const int written = channel->Write(buffer, length);
    // A short write is returned as its byte count; only negative channel results are folded into
    // kTransferFailed.
    return written < 0 ? kTransferFailed : written;
}

int HidDevice::WriteInput(const unsigned char* buffer, int length)
{
    return WriteReport(*input_, buffer, length);
}

int HidDevice::WriteCommand(const unsigned char* buffer, int length)
{
    return WriteReport(*reply_, buffer, length);
}

// Reads from the feature interface. Once the read is attempted, a time-out, a failure and an
// oversized report all return 0, so the caller cannot tell them apart; negative codes come only
// from the checks before it.
int HidDevice::ReadWithCancel(unsigned char* buffer, int length, int timeoutMs)
{
    if (!IsOpen())
        return kNotOpen;
    const std::shared_ptr<platform::HidChannel> channel = Channel(*feature_);
    if (!channel)
        return kInterfaceClosed;
    if (buffer == nullptr || timeoutMs < 0)
        return kBadArgument;
    if (length < 0)
        return 0;
    const int got = channel->Read(buffer, length, timeoutMs == 0 ? platform::kNoWait : timeoutMs);
    // A report longer than the buffer did not fit: the read failed, and a
    // count beyond the buffer must not reach the caller.
    return got < 0 || got > length ? 0 : got;
}

int HidDevice::GetFeature(unsigned char* buffer, int length)
{
    if (!IsOpen())
        return kNotOpen;
    // The buffer is checked before the channel, so a null buffer on a closed interface gives
    // kBadArgument, where ReadReport would give kInterfaceClosed.
    if (buffer == nullptr)
        return kBadArgument;
    const std::shared_ptr<platform::HidChannel> channel = Channel(*feature_);
    if (!channel)
        return kInterfaceClosed;
    return length >= 0 && channel->GetFeature(buffer, length) ? 1 : 0;
}

int HidDevice::SetFeature(const unsigned char* buffer, int length)
{
    if (!IsOpen())
        return kNotOpen;
    if (buffer == nullptr)
        return kBadArgument;
    const std::shared_ptr<platform::HidChannel> channel = Channel(*feature_);
    if (!channel)
        return kInterfaceClosed;
    return length >= 0 && channel->SetFeature(buffer, length) ? 1 : 0;
}

bool HidDevice::ReadText(platform::HidString which, char* field)
{
    const std::shared_ptr<platform::HidChannel> channel = Channel(*input_);
    std::u16string text;
    // Returns true even when no string was obtained; the field then keeps its former value and no
    // new record is published. The result therefore does not show whether the text was read.
    if (!channel || !channel->GetString(which, text))
        return true;
    char converted[KELVARA_TEXT_SIZE];
    StoreDeviceText(text, converted);
    // Locked only after the device query and the conversion, so a slow device does not block
    // threads that want the record. The field must point into record_, which this mutex guards.
    std::lock_guard<std::mutex> lock(recordMutex_);
    std::memcpy(field, converted, KELVARA_TEXT_SIZE);
    PublishRecordLocked();
    return true;
}

bool HidDevice::ReadManufacturer()
{
    return ReadText(platform::HidString::Manufacturer, record_.manufacturer);
}

bool HidDevice::ReadProduct() { return ReadText(platform::HidString::Product, record_.product); }

bool HidDevice::ReadSerialNumber()
{
    const std::shared_ptr<platform::HidChannel> channel = Channel(*input_);
    std::u16string text;
    if (!channel || !channel->GetString(platform::HidString::SerialNumber, text))
        return true;
    // Kept as UTF-16LE in a 128-byte field, terminator included.
    std::uint8_t converted[KELVARA_TEXT_SIZE] = {};
    // For the 128-byte field this is 63 code units, filling bytes 0 to 125 at most; the last two
    // stay zero as the terminator. The letter A (0x0041) is stored as 0x41, 0x00.
    const std::size_t limit = KELVARA_TEXT_SIZE / 2 - 1;
    for (std::size_t i = 0; i < text.size() && i < limit && text[i] != 0; ++i) {
        converted[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        converted[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    std::lock_guard<std::mutex> lock(recordMutex_);
    std::memcpy(record_.serialNumber, converted, KELVARA_TEXT_SIZE);
    PublishRecordLocked();
    return true;
}

_DeviceInfo HidDevice::Record() const
{
    std::lock_guard<std::mutex> lock(recordMutex_);
    return record_;
}

void HidDevice::CopyRecord(_DeviceInfo& out) const
{
    std::lock_guard<std::mutex> lock(recordMutex_);
    out = record_;
}

std::shared_ptr<const _DeviceInfo> HidDevice::SharedRecord() const
{
    std::lock_guard<std::mutex> lock(recordMutex_);
    // Before the first change nothing has been published, so each call returns its own copy of the
    // initial record.
    if (!shared_)
        return std::make_shared<const _DeviceInfo>(record_);
    return shared_;
}

void HidDevice::PublishRecordLocked()
{
    shared_ = std::make_shared<const _DeviceInfo>(record_);
    // Raised after the new copy is in place. A reader should load the version before fetching the
    // record: in the opposite order, a change between the two steps would pair the old record with
    // the new version and go unnoticed.
    recordVersion_.fetch_add(1, std::memory_order_release);
}

void HidDevice::SetRecord(const _DeviceInfo& record)
{
    std::lock_guard<std::mutex> lock(recordMutex_);
    // Replaces the whole record, including strings read earlier, so string reads whose results
    // should last have to come after this call.
    record_ = record;
    deviceIndex_.store(record.deviceIndex, std::memory_order_release);
    PublishRecordLocked();
}

void HidDevice::SetWidthData(std::uint8_t on)
{
    std::lock_guard<std::mutex> lock(recordMutex_);
    record_.widthData = on;
    PublishRecordLocked();
}

std::uint16_t HidDevice::DeviceIndex() const
{
    return deviceIndex_.load(std::memory_order_acquire);
}

} // namespace kelvara
