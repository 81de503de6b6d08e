// One simulated HID collection: what every channel and query opened on it
// shares (faults, written reports, the last feature report).
#pragma once

#include <kelvara/sim/hid_system.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvara::sim {

class SimChannel;

// The strings of one device, shared by all its collections.
class DeviceStrings {
public:
    void Set(std::u16string manufacturer, std::u16string product, std::u16string serialNumber);
    // False when the device has no such string (as a USB string index 0).
    bool Get(platform::HidString which, std::u16string& out) const;

private:
    mutable std::mutex mutex_;
    std::u16string manufacturer_;
    std::u16string product_;
    std::u16string serialNumber_;
};

// Input reports a channel keeps while nobody reads; newer ones are dropped,
// as the HID class driver's ring buffer does.
inline constexpr std::size_t kChannelBufferReports = 256;

class SimCollection final : public VirtualCollection {
public:
    SimCollection(std::string path, platform::HidAttributes attributes, platform::HidCaps caps,
                  std::shared_ptr<DeviceStrings> strings,
                  std::vector<std::uint8_t> reportDescriptor = {});
    ~SimCollection() override;

    const std::string& Path() const override { return path_; }
    platform::HidCaps Caps() const override { return caps_; }
    void InjectInput(const Report& report) override;
    std::vector<Report> Written() const override;
    void ClearWritten() override;
    void SetWriteHandler(std::function<void(const Report&)> handler) override;
    Report FeatureReport() const override;
    void SetFeatureReport(const Report& report) override;
    void SetOpenFault(OpenFault fault) override;
    void SetQueryFault(bool attributesFail, bool capsFail) override;
    void FailNextReads(int count) override;
    void ShortenNextReads(int count) override;
    void SetWritesFail(bool fail) override;
    void SetReadsHang(bool hang) override;
    int OpenChannelCount() const override;
    std::uint64_t ReadCount() const override;
    std::size_t UnreadCount() const override;
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override;

    // Used by the HID system and its channels.
    bool Present() const { return present_.load(std::memory_order_acquire); }
    void Unplug();
    bool QueryOpens() const;
    bool Attributes(platform::HidAttributes& out) const;
    bool CapsForQuery(platform::HidCaps& out) const;
    // Registers an I/O opener, honouring share modes and open faults.
    bool Attach(SimChannel* channel, bool shared);
    // Attach, then wakes those waiting for a channel to open.
    bool AttachAndNote(SimChannel* channel, bool shared);
    void Detach(SimChannel* channel);
    // A channel took a report; called without the channel's lock.
    void NoteRead();

    bool TakeReadFailure() { return TakeOne(failReads_); }
    bool TakeShortRead() { return TakeOne(shortReads_); }
    bool ReadsHang() const { return readsHang_.load(std::memory_order_acquire); }
    int RecordWrite(const std::uint8_t* buffer, int length);
    bool LoadFeature(std::uint8_t* buffer, int length) const;
    bool StoreFeature(const std::uint8_t* buffer, int length);
    bool GetString(platform::HidString which, std::u16string& out) const;
    const std::vector<std::uint8_t>& ReportDescriptor() const { return reportDescriptor_; }

private:
    static bool TakeOne(std::atomic<int>& counter);
    void WakeAllChannels();
    void NoteProgress();

    const std::string path_;
    const platform::HidAttributes attributes_;
    const platform::HidCaps caps_;
    const std::shared_ptr<DeviceStrings> strings_;
    const std::vector<std::uint8_t> reportDescriptor_;

    std::atomic<bool> present_{true};
    std::atomic<OpenFault> openFault_{OpenFault::None};
    std::atomic<bool> attributesFail_{false};
    std::atomic<bool> capsFail_{false};
    std::atomic<int> failReads_{0};
    std::atomic<int> shortReads_{0};
    std::atomic<bool> writesFail_{false};
    std::atomic<bool> readsHang_{false};

    // Guards the lists below. A channel's own mutex may be taken while this
    // one is held, never the other way round; nothing is called out with it.
    mutable std::mutex mutex_;
    std::vector<SimChannel*> channels_;
    std::vector<Report> written_;
    std::shared_ptr<const std::function<void(const Report&)>> writeHandler_;
    Report feature_;

    // Waiters for delivery progress. Taken after the locks above are let go.
    std::atomic<std::uint64_t> reads_{0};
    std::atomic<int> progressWaiters_{0};
    std::mutex progressMutex_;
    std::condition_variable progress_;
};

} // namespace kelvara::sim
