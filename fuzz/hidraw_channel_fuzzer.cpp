// The hidraw channel's report filtering, over a SOCK_SEQPACKET socket pair
// that stands in for the node: like hidraw, it keeps report boundaries and
// cuts a report longer than the read.
//
// Properties: with any format (numbered or not, any input report length,
// any set of input identifiers) and any reports of any length and
// identifier, the reads deliver exactly the reports of the channel's
// collection, in the order sent, each as Windows gives it: identifier byte
// first (0 for unnumbered devices), cut or zero-padded to the input report
// length; a buffer shorter than that length is refused; nothing is written
// beyond the length; once the reports are taken a read times out, and after
// CancelReads and Close every read fails.
//
// Input: byte 0 bit 0 numbered;
// bytes 1-2 input report length (at most 1023); byte 3 identifier count n,
// then n identifiers; then reports: length (2 bytes, at most 1023, 0 is
// taken as 1), identifier, the rest filled from the input.
#include "platform/linux/hidraw_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace kelvara::platform;
using namespace kelvara::platform::hidraw;
using Bytes = std::vector<std::uint8_t>;

// Fewer than hidraw keeps queued per open, so that one read never gives up
// on the reports of other collections before it reaches its own.
constexpr std::size_t kMaxReports = 48;
constexpr std::size_t kMaxLength = 1023;

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "hidraw channel fuzzer: %s\n", what);
        std::abort();
    }
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::size_t Word() { return Byte() | static_cast<std::size_t>(Byte()) << 8; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// What Windows returns for `report` from a collection with `format`.
Bytes Expected(const ChannelFormat& format, const Bytes& report)
{
    Bytes delivered;
    if (!format.numbered)
        delivered.push_back(0);
    delivered.insert(delivered.end(), report.begin(), report.end());
    delivered.resize(format.inputReportLength, 0);
    return delivered;
}

bool Belongs(const ChannelFormat& format, const Bytes& report)
{
    return format.numbered ? format.inputIds.Contains(report[0]) : format.inputIds.Contains(0);
}

// One read into a buffer of exactly `length` bytes on the heap, so that the
// sanitizer sees any byte written beyond it.
int ReadInto(HidrawChannel& channel, std::size_t length, Bytes& out)
{
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length + 1]);
    std::memset(buffer.get(), 0xA5, length + 1);
    const int got = channel.Read(buffer.get(), static_cast<int>(length), kNoWait);
    Require(buffer[length] == 0xA5, "read wrote beyond the length it was given");
    if (got > 0)
        out.assign(buffer.get(), buffer.get() + got);
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input(data, size);
    const std::uint8_t flags = input.Byte();
    ChannelFormat format;
    format.numbered = (flags & 1) != 0;
    format.inputReportLength = static_cast<std::uint16_t>(input.Word() % (kMaxLength + 1));
    for (int n = input.Byte(); n > 0; --n)
        format.inputIds.Add(input.Byte());

    std::vector<Bytes> reports;
    while (!input.Empty() && reports.size() < kMaxReports) {
        const std::size_t length = std::max<std::size_t>(input.Word() % (kMaxLength + 1), 1);
        Bytes report(length);
        for (std::uint8_t& byte : report)
            byte = input.Byte();
        reports.push_back(std::move(report));
    }

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    const int device = ends[1];
    const std::shared_ptr<HidrawChannel> channel = HidrawChannel::Create(ends[0], format, {});
    Require(channel != nullptr, "no channel on a socket");

    std::vector<Bytes> expected;
    for (const Bytes& report : reports) {
        const ssize_t sent = ::send(device, report.data(), report.size(), MSG_NOSIGNAL);
        Require(sent == static_cast<ssize_t>(report.size()), "socket refused a report");
        // The node hands out at most a buffer's worth of each report.
        const Bytes seen(report.begin(),
                         report.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                              report.size(),
                                              std::max<std::size_t>(format.inputReportLength, 1))));
        if (format.inputReportLength != 0 && Belongs(format, seen))
            expected.push_back(Expected(format, seen));
    }

    const std::size_t length = format.inputReportLength;
    if (length > 0) {
        Bytes shortRead;
        Require(ReadInto(*channel, length - 1, shortRead) == kReadFailed,
                "a buffer shorter than the report was taken");
    }
    std::vector<Bytes> delivered;
    for (;;) {
        Bytes report;
        const int got = ReadInto(*channel, std::max<std::size_t>(length, 1), report);
        if (got == kReadTimedOut || got == kReadFailed)
            break;
        Require(got == static_cast<int>(length), "report not of the collection's length");
        delivered.push_back(std::move(report));
        Require(delivered.size() <= reports.size(), "more reports delivered than sent");
    }
    Require(delivered == expected, "delivered reports differ from the collection's");

    Bytes none;
    channel->CancelReads();
    Require(ReadInto(*channel, std::max<std::size_t>(length, 1), none) == kReadFailed,
            "read after CancelReads");
    channel->Close();
    Require(ReadInto(*channel, std::max<std::size_t>(length, 1), none) == kReadFailed,
            "read after Close");
    ::close(device);
    return 0;
}
