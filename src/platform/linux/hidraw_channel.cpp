#include "platform/linux/hidraw_channel.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kelvara::platform::hidraw {

namespace {

using Clock = std::chrono::steady_clock;

// The size field of the feature ioctls.
constexpr int kMaxFeatureLength = _IOC_SIZEMASK;
// hidraw keeps at most this many unread reports per open: once the time is
// up, a read looks through at most that many reports of other collections.
constexpr int kQueuedReportsPerOpen = 64;

void Signal(int eventFd)
{
    const std::uint64_t one = 1;
    const ssize_t ignored = ::write(eventFd, &one, sizeof one);
    static_cast<void>(ignored);
}

void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int RemainingMs(int timeoutMs, Clock::time_point deadline)
{
    if (timeoutMs == kWaitForever)
        return -1;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounded up, so that a wait never ends before the deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

} // namespace

std::shared_ptr<HidrawChannel> HidrawChannel::Create(int fd, ChannelFormat format,
                                                     DeviceStrings strings)
{
    Descriptors descriptors;
    descriptors.node = fd;
    descriptors.readWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    descriptors.closeWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Reads wait in poll, never in read itself.
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (descriptors.readWake < 0 || descriptors.closeWake < 0 || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        CloseIfOpen(descriptors.node);
        CloseIfOpen(descriptors.readWake);
        CloseIfOpen(descriptors.closeWake);
        return nullptr;
    }
    return std::shared_ptr<HidrawChannel>(
        new HidrawChannel(descriptors, std::move(format), std::move(strings)));
}

HidrawChannel::HidrawChannel(Descriptors descriptors, ChannelFormat format, DeviceStrings strings)
    : format_(std::move(format)), strings_(std::move(strings)),
      raw_(std::max<std::size_t>(format_.inputReportLength, 1)), descriptors_(descriptors)
{
}

HidrawChannel::~HidrawChannel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    CloseDescriptors();
}

std::optional<HidrawChannel::Descriptors> HidrawChannel::Begin(Use use)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || (use == Use::Read && readsCancelled_))
        return std::nullopt;
    ++active_;
    return descriptors_;
}

void HidrawChannel::End()
{
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
    if (closed_ && active_ == 0)
        CloseDescriptors();
}

void HidrawChannel::CloseDescriptors()
{
    if (!open_)
        return;
    CloseIfOpen(descriptors_.node);
    CloseIfOpen(descriptors_.readWake);
    CloseIfOpen(descriptors_.closeWake);
    open_ = false;
}

void HidrawChannel::CancelReads()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || readsCancelled_)
        return;
    readsCancelled_ = true;
    Signal(descriptors_.readWake);
}

void HidrawChannel::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
        return;
    closed_ = true;
    Signal(descriptors_.readWake);
    Signal(descriptors_.closeWake);
    if (active_ == 0)
        CloseDescriptors();
}

int HidrawChannel::Read(std::uint8_t* buffer, int length, int timeoutMs)
{
    if (buffer == nullptr || length < 0 || timeoutMs < kWaitForever)
        return kReadFailed;
    // Windows refuses a buffer smaller than the collection's reports; a
    // collection without input reports never delivers one.
    if (format_.inputReportLength == 0 || length < format_.inputReportLength)
        return kReadFailed;
    if (reading_.exchange(true, std::memory_order_acquire))
        return kReadFailed;
    int result = kReadFailed;
    if (const std::optional<Descriptors> descriptors = Begin(Use::Read)) {
        result = ReadReport(*descriptors, buffer, timeoutMs);
        End();
    }
    reading_.store(false, std::memory_order_release);
    return result;
}

int HidrawChannel::ReadReport(const Descriptors& descriptors, std::uint8_t* buffer, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int lateReports = 0;
    for (;;) {
        pollfd waits[2] = {{descriptors.node, POLLIN, 0}, {descriptors.readWake, POLLIN, 0}};
        const int ready = ::poll(waits, 2, RemainingMs(timeoutMs, deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || waits[1].revents != 0)
            return kReadFailed;
        if (ready == 0)
            return kReadTimedOut;
        // Reports still queued are delivered; an unplugged node reports
        // POLLERR | POLLHUP without POLLIN once they are gone.
        if ((waits[0].revents & POLLIN) == 0)
            return kReadFailed;
        const ssize_t got = ::read(descriptors.node, raw_.data(), raw_.size());
        if (got < 0 && (errno == EINTR || WouldBlock(errno)))
            continue;
        if (got <= 0)
            return kReadFailed;
        if (Belongs(static_cast<std::size_t>(got)))
            return Deliver(buffer, static_cast<std::size_t>(got));
        if (RemainingMs(timeoutMs, deadline) == 0 && ++lateReports > kQueuedReportsPerOpen)
            return kReadTimedOut;
    }
}

bool HidrawChannel::Belongs(std::size_t got) const
{
    // Without identifiers the reports cannot be told apart: every collection
    // with input reports takes them all.
    if (!format_.numbered)
        return format_.inputIds.Contains(0);
    return got >= 1 && format_.inputIds.Contains(raw_[0]);
}

int HidrawChannel::Deliver(std::uint8_t* buffer, std::size_t got) const
{
    const std::size_t length = format_.inputReportLength;
    const std::size_t offset = format_.numbered ? 0 : 1;
    const std::size_t copied = std::min(got, length - offset);
    buffer[0] = 0;
    std::memcpy(buffer + offset, raw_.data(), copied);
    std::memset(buffer + offset + copied, 0, length - offset - copied);
    return static_cast<int>(length);
}

int HidrawChannel::Write(const std::uint8_t* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return -1;
    const std::optional<Descriptors> descriptors = Begin(Use::Other);
    if (!descriptors)
        return -1;
    const int result = WriteReport(*descriptors, buffer, length);
    End();
    return result;
}

int HidrawChannel::WriteReport(const Descriptors& descriptors, const std::uint8_t* buffer,
                               int length)
{
    for (;;) {
        const ssize_t written = ::write(descriptors.node, buffer, static_cast<std::size_t>(length));
        if (written >= 0)
            return static_cast<int>(written);
        if (errno == EINTR)
            continue;
        if (!WouldBlock(errno))
            return -1;
        // hidraw writes block in the kernel; only other descriptors get here.
        pollfd waits[2] = {{descriptors.node, POLLOUT, 0}, {descriptors.closeWake, POLLIN, 0}};
        const int ready = ::poll(waits, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || waits[1].revents != 0 || (waits[0].revents & POLLOUT) == 0)
            return -1;
    }
}

bool HidrawChannel::GetFeature(std::uint8_t* buffer, int length)
{
    if (buffer == nullptr || length <= 0 || length > kMaxFeatureLength)
        return false;
    const std::optional<Descriptors> descriptors = Begin(Use::Other);
    if (!descriptors)
        return false;
    const int result = ::ioctl(descriptors->node, HIDIOCGFEATURE(length), buffer);
    End();
    return result >= 0;
}

bool HidrawChannel::SetFeature(const std::uint8_t* buffer, int length)
{
    if (buffer == nullptr || length <= 0 || length > kMaxFeatureLength)
        return false;
    const std::optional<Descriptors> descriptors = Begin(Use::Other);
    if (!descriptors)
        return false;
    // The kernel only reads the buffer of a set request.
    const int result =
        ::ioctl(descriptors->node, HIDIOCSFEATURE(length), const_cast<std::uint8_t*>(buffer));
    End();
    return result >= 0;
}

bool HidrawChannel::GetString(HidString which, std::u16string& out)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_)
            return false;
    }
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
    if (text == nullptr || !text->has_value())
        return false;
    out = **text;
    return true;
}

} // namespace kelvara::platform::hidraw
