// HidDevice: the transport of one controller over the HID system.
#pragma once

#include "transport/device.h"

#include <kelvara/platform.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kelvara {

class HidDevice final : public UsbDevice {
public:
    explicit HidDevice(std::shared_ptr<platform::HidSystem> system);
    ~HidDevice() override;
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    bool Open(const _DeviceInfo* info, bool shared) override;
    void Close() override;
    int ReadInput(unsigned char* buffer, int length, int timeoutMs) override;
    int ReadReply(unsigned char* buffer, int length, int timeoutMs) override;
    int WriteInput(const unsigned char* buffer, int length) override;
    int WriteCommand(const unsigned char* buffer, int length) override;
    int ReadWithCancel(unsigned char* buffer, int length, int timeoutMs) override;
    int GetFeature(unsigned char* buffer, int length) override;
    int SetFeature(const unsigned char* buffer, int length) override;
    bool ReadManufacturer() override;
    bool ReadProduct() override;
    bool ReadSerialNumber() override;

    // True when input reports may have been lost just before the one the
    // last successful ReadInput returned. Asked by the input reader only.
    bool InputLostBeforeLastRead() const;

    bool IsOpen() const { return isOpen_.load(std::memory_order_acquire); }
    // A read found the device gone (unplugged). The hot-plug pass then
    // removes the controller, even where the enumeration still lists it
    // (plugged back at the same paths before a pass saw it away).
    bool Gone() const { return gone_.load(std::memory_order_acquire); }
    std::uint32_t ShareMode() const { return shareMode_.load(std::memory_order_relaxed); }

    // The controller's held record. The arrival, the string reads and the
    // width-data commands write it, so every access goes through
    // recordMutex_, held only for the copy itself.
    _DeviceInfo Record() const;
    // Record() straight into `out`, without a temporary.
    void CopyRecord(_DeviceInfo& out) const;
    // The record as it is now, shared and never changed: each change of
    // the record publishes a new one. The readers attach it to each report
    // and take it afresh only when RecordVersion() has moved.
    std::shared_ptr<const _DeviceInfo> SharedRecord() const;
    // Counts the changes of the record; read without the record mutex.
    std::uint64_t RecordVersion() const { return recordVersion_.load(std::memory_order_acquire); }
    void SetRecord(const _DeviceInfo& record);
    void SetWidthData(std::uint8_t on);
    // The held record's device index, read without the record mutex: the
    // reader threads ask for it before every read.
    std::uint16_t DeviceIndex() const;

    // Stopping the library: wake a reader blocked in a read without limit
    // and fail every later read on that interface. Writes keep working.
    void CancelInputReads();
    void CancelReplyReads();

private:
    struct Interface;
    std::shared_ptr<platform::HidChannel> Channel(const Interface& which) const;
    int ReadReport(Interface& which, unsigned char* buffer, int length, int timeoutMs);
    int WriteReport(Interface& which, const unsigned char* buffer, int length);
    bool ReadText(platform::HidString which, char* field);

    std::shared_ptr<platform::HidSystem> system_;
    std::atomic<bool> isOpen_{false};
    std::atomic<bool> gone_{false};
    std::atomic<std::uint32_t> shareMode_{0};
    mutable std::mutex recordMutex_;
    _DeviceInfo record_{};
    // record_.deviceIndex, kept beside it by SetRecord.
    std::atomic<std::uint16_t> deviceIndex_{0};
    // Publishes record_ as a new shared record; the caller holds recordMutex_.
    void PublishRecordLocked();

    std::shared_ptr<const _DeviceInfo> shared_;
    std::atomic<std::uint64_t> recordVersion_{0};
    std::unique_ptr<Interface> reply_;
    std::unique_ptr<Interface> input_;
    std::unique_ptr<Interface> feature_;
};

} // namespace kelvara
