/*
 * Presents one collection of a hidraw node with the report layout Windows gives. Descriptor work
 * goes to a NodeFile, which channels can share, each through its own Member; the channel checks
 * arguments, translates results and pads reports. One Read runs at a time, because the report
 * buffer belongs to the channel. Strings are answered from the copy handed over at creation,
 * without asking the device.
 */
#include "platform/linux/hidraw_channel.h"

#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>

namespace kelvara::platform::hidraw {

namespace {

// The size field of the feature ioctls.
constexpr int kMaxFeatureLength = _IOC_SIZEMASK;

} // namespace

// Makes a NodeFile of its own and joins it as collection 0; null when either step fails.
std::shared_ptr<HidrawChannel> HidrawChannel::Create(int fd, ChannelFormat format,
                                                     DeviceStrings strings)
{
    std::shared_ptr<NodeFile> file =
        NodeFile::Create(fd, format.numbered, format.inputReportLength, false);
    if (!file)
        return nullptr;
    return Join(std::move(file), 0, true, std::move(format), std::move(strings));
}

std::shared_ptr<HidrawChannel> HidrawChannel::Join(std::shared_ptr<NodeFile> file,
                                                   std::size_t collection, bool shared,
                                                   ChannelFormat format, DeviceStrings strings)
{
    if (!file)
        return nullptr;
    // The file's flag has the opposite sense to shared, hence the negation. inputIds must be read
    // here, before format is moved into the channel below.
    std::shared_ptr<NodeFile::Member> member = file->Join(collection, format.inputIds, !shared);
    if (!member)
        return nullptr;
    return std::shared_ptr<HidrawChannel>(new HidrawChannel(std::move(file), std::move(member),
                                                            std::move(format), std::move(strings)));
}

HidrawChannel::HidrawChannel(std::shared_ptr<NodeFile> file,
                             std::shared_ptr<NodeFile::Member> member, ChannelFormat format,
                             DeviceStrings strings)
    : format_(std::move(format)), strings_(std::move(strings)), file_(std::move(file)),
      member_(std::move(member))
{
}

// Also runs after an explicit Close, so NodeFile::Close has to accept a member that is already
// closed.
HidrawChannel::~HidrawChannel() { file_->Close(*member_); }

void HidrawChannel::CancelReads() { file_->CancelReads(*member_); }

void HidrawChannel::Close()
{
    // GetString needs this flag: it answers from memory and would otherwise go on working after
    // the close.
    closed_.store(true);
    file_->Close(*member_);
}

int HidrawChannel::Read(std::uint8_t* buffer, int length, int timeoutMs)
{
    if (buffer == nullptr || length < 0 || timeoutMs < kWaitForever)
        return kReadFailed;
    // Windows refuses a buffer smaller than the collection's reports; a
    // collection without input reports never delivers one.
    if (format_.inputReportLength == 0 || length < format_.inputReportLength)
        return kReadFailed;
    // A true result means another Read is inside, and this one fails at once instead of waiting.
    // The flag guards report_ and lostBeforeLastRead_; its acquire pairs with the release below,
    // so the next reader sees both as the last one left them.
    if (reading_.exchange(true, std::memory_order_acquire))
        return kReadFailed;
    int result = kReadFailed;
    switch (file_->Read(*member_, timeoutMs, report_)) {
    case NodeFile::ReadResult::Report:
        // Changed only when a report arrives, so a time-out or failure keeps the value of the
        // report before it.
        lostBeforeLastRead_ = report_.afterLoss;
        result = Deliver(buffer, report_.bytes);
        break;
    case NodeFile::ReadResult::TimedOut:
        result = kReadTimedOut;
        break;
    case NodeFile::ReadResult::Gone:
        result = kReadGone;
        break;
    case NodeFile::ReadResult::Failed:
        break;
    }
    // A return added between the exchange and this line would have to clear the flag too, or every
    // later Read would fail.
    reading_.store(false, std::memory_order_release);
    return result;
}

// As Windows gives it: identifier byte first (0 for a device that numbers
// no reports; hidraw then gives the bare data), padded with zeros to the
// collection's input report length.
int HidrawChannel::Deliver(std::uint8_t* buffer, const std::vector<std::uint8_t>& report) const
{
    const std::size_t length = format_.inputReportLength;
    const std::size_t offset = format_.numbered ? 0 : 1;
    // With an input report length of 8, no numbering and 5 bytes received, offset is 1 and copied
    // is min(5, 7) = 5: byte 0 is 0, bytes 1 to 5 hold the data, bytes 6 and 7 are zeroed, and 8
    // is returned. A report that is too long is cut. Read has already refused a length of 0, so
    // the subtraction cannot wrap.
    const std::size_t copied = std::min(report.size(), length - offset);
    buffer[0] = 0;
    std::memcpy(buffer + offset, report.data(), copied);
    std::memset(buffer + offset + copied, 0, length - offset - copied);
    return static_cast<int>(length);
}

int HidrawChannel::Write(const std::uint8_t* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return -1;
    return file_->Write(*member_, buffer, length);
}

bool HidrawChannel::GetFeature(std::uint8_t* buffer, int length)
{
    // The length becomes part of the ioctl request number; one beyond the size field would spill
    // into the neighbouring bits and change the request.
    if (buffer == nullptr || length <= 0 || length > kMaxFeatureLength)
        return false;
    return file_->Control(*member_, HIDIOCGFEATURE(length), buffer);
}

bool HidrawChannel::SetFeature(const std::uint8_t* buffer, int length)
{
    if (buffer == nullptr || length <= 0 || length > kMaxFeatureLength)
        return false;
    // The kernel only reads the buffer of a set request.
    return file_->Control(*member_, HIDIOCSFEATURE(length), const_cast<std::uint8_t*>(buffer));
}

bool HidrawChannel::GetString(HidString which, std::u16string& out)
{
    if (closed_.load())
        return false;
    const std::optional<std::u16string>* text = nullptr;
    switch (which) {
    case HidString::Manufacturer:
        text = &strings_.manufacturer;
        break;
    case HidString::Product:
        text = &strings_.product;
        break;
    case HidString::SerialNumber:
        text = &strings_.serialNumber;
        break;
    }
    // The pointer is still null for a value outside the enumeration, and the optional is empty for
    // a string that was not supplied. Either way out is left untouched.
    if (text == nullptr || !text->has_value())
        return false;
    out = **text;
    return true;
}

} // namespace kelvara::platform::hidraw
