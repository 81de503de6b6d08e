// One opened collection of a hidraw node.
//
// hidraw hands every open of a node its own copy of every input report of
// every collection of the device, so the channel keeps only the reports
// whose identifier belongs to its collection, and returns them as Windows
// would for that collection: identifier byte first (0 for a device that
// numbers no reports; hidraw then gives the bare data), padded with zeros to
// the collection's input report length.
//
// Waiting reads poll the node together with an eventfd, which Close and
// CancelReads signal. The node's descriptor is never closed under a waiting
// poll (the number could be reused by another open meanwhile): Close only
// marks the channel closed and wakes the waiters, and the last operation to
// leave, or the destructor, closes the descriptors.
#pragma once

#include "platform/linux/report_descriptor.h"

#include <kelvara/platform.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
    // Takes over fd, also when it fails (null: no wake-up descriptor).
    static std::shared_ptr<HidrawChannel> Create(int fd, ChannelFormat format,
                                                 DeviceStrings strings);
    ~HidrawChannel() override;
    HidrawChannel(const HidrawChannel&) = delete;
    HidrawChannel& operator=(const HidrawChannel&) = delete;

    int Read(std::uint8_t* buffer, int length, int timeoutMs) override;
    // The report goes to hidraw as given: byte 0 is the identifier, 0 for an
    // unnumbered device, which the kernel then leaves off the wire.
    int Write(const std::uint8_t* buffer, int length) override;
    bool GetFeature(std::uint8_t* buffer, int length) override;
    bool SetFeature(const std::uint8_t* buffer, int length) override;
    bool GetString(HidString which, std::u16string& out) override;
    void CancelReads() override;
    void Close() override;

private:
    struct Descriptors {
        int node = -1;
        int readWake = -1;  // signalled by CancelReads and Close
        int closeWake = -1; // signalled by Close
    };
    enum class Use { Read, Other };

    HidrawChannel(Descriptors descriptors, ChannelFormat format, DeviceStrings strings);

    // Begin fails (nullopt) once the channel is closed, for reads also once
    // they are cancelled; every successful Begin is paired with an End.
    std::optional<Descriptors> Begin(Use use);
    void End();
    void CloseDescriptors();

    int ReadReport(const Descriptors& descriptors, std::uint8_t* buffer, int timeoutMs);
    bool Belongs(std::size_t got) const;
    int Deliver(std::uint8_t* buffer, std::size_t got) const;
    int WriteReport(const Descriptors& descriptors, const std::uint8_t* buffer, int length);

    const ChannelFormat format_;
    const DeviceStrings strings_;
    // Only the one reader the contract allows touches it.
    std::vector<std::uint8_t> raw_;
    std::atomic<bool> reading_{false};

    std::mutex mutex_;
    Descriptors descriptors_;
    bool open_ = true;
    bool closed_ = false;
    bool readsCancelled_ = false;
    int active_ = 0;
};

} // namespace kelvara::platform::hidraw
