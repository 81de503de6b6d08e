// One opened collection of a hidraw node.
//
// hidraw hands every open of a node its own copy of every input report of
// every collection of the device, so the channel keeps only the reports
// whose identifier belongs to its collection, and returns them as Windows
// would for that collection: identifier byte first (0 for a device that
// numbers no reports; hidraw then gives the bare data), padded with zeros to
// the collection's input report length.
//
// The channels of one node share one open file of it (NodeFile), which
// reads each report once and hands it to the channel of its collection.
#pragma once

#include "platform/linux/node_file.h"
#include "platform/linux/report_descriptor.h"

#include <kelvara/platform.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::platform::hidraw {

struct ChannelFormat {
    // The device prefixes its reports with their identifier.
    bool numbered = false;
    // What a read returns: identifier byte included.
    std::uint16_t inputReportLength = 0;
    ReportIdSet inputIds;
};

struct DeviceStrings {
    std::optional<std::u16string> manufacturer;
    std::optional<std::u16string> product;
    std::optional<std::u16string> serialNumber;
};

class HidrawChannel final : public HidChannel {
public:
    // A channel with a file of its own: takes over fd, also when it fails
    // (null: no wake-up descriptor).
    static std::shared_ptr<HidrawChannel> Create(int fd, ChannelFormat format,
                                                 DeviceStrings strings);
    // A channel of `collection` on a node's shared file; null when the file
    // refuses the place (closed, or the collection held exclusively).
    static std::shared_ptr<HidrawChannel> Join(std::shared_ptr<NodeFile> file,
                                               std::size_t collection, bool shared,
                                               ChannelFormat format, DeviceStrings strings);
    ~HidrawChannel() override;
    HidrawChannel(const HidrawChannel&) = delete;
    HidrawChannel& operator=(const HidrawChannel&) = delete;

    int Read(std::uint8_t* buffer, int length, int timeoutMs) override;
    bool LostBeforeLastRead() const override { return lostBeforeLastRead_; }
    // The report goes to hidraw as given: byte 0 is the identifier, 0 for an
    // unnumbered device, which the kernel then leaves off the wire.
    int Write(const std::uint8_t* buffer, int length) override;
    bool GetFeature(std::uint8_t* buffer, int length) override;
    bool SetFeature(const std::uint8_t* buffer, int length) override;
    bool GetString(HidString which, std::u16string& out) override;
    void CancelReads() override;
    void Close() override;

private:
    HidrawChannel(std::shared_ptr<NodeFile> file, std::shared_ptr<NodeFile::Member> member,
                  ChannelFormat format, DeviceStrings strings);

    int Deliver(std::uint8_t* buffer, const std::vector<std::uint8_t>& report) const;

    const ChannelFormat format_;
    const DeviceStrings strings_;
    const std::shared_ptr<NodeFile> file_;
    const std::shared_ptr<NodeFile::Member> member_;
    // Only the one reader the contract allows touches these.
    std::atomic<bool> reading_{false};
    bool lostBeforeLastRead_ = false;
    QueuedReport report_; // the last report read; its buffer is reused

    std::atomic<bool> closed_{false};
};

} // namespace kelvara::platform::hidraw
