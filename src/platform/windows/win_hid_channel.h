// One opened HID collection on Windows, read and written with overlapped
// I/O so that every wait has a limit and can be ended from another thread.
//
// Reads ask for exactly the collection's input report length (the class
// driver refuses a shorter buffer at once). A waiting read also waits on a
// cancel event, which CancelReads and Close signal; the read is then
// cancelled with CancelIoEx (CancelIo would reach only the calling thread's
// I/O) and awaited, since its buffer lives in the channel. A read that
// completes between its time-out and the cancel is returned, not dropped.
//
// The device handle is never closed under a pending operation: Close marks
// the channel closed and wakes the waiters, and the last operation to leave,
// or the destructor, closes the handle, as the Linux channel keeps its
// descriptor.
#pragma once

#include "platform/windows/win_handle.h"

#include <kelvara/platform.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvara::platform::windows {

struct ChannelFormat {
    std::uint16_t inputReportLength = 0;  // identifier byte included
    std::uint16_t outputReportLength = 0; // what WriteFile must be given
};

// How long a write may wait for a device that does not take it.
inline constexpr int kWriteTimeoutMs = 1000;

class WinHidChannel final : public HidChannel {
public:
    // Null when the events cannot be created.
    static std::shared_ptr<WinHidChannel> Create(UniqueHandle device, ChannelFormat format,
                                                 int writeTimeoutMs = kWriteTimeoutMs);
    WinHidChannel(const WinHidChannel&) = delete;
    WinHidChannel& operator=(const WinHidChannel&) = delete;

    int Read(std::uint8_t* buffer, int length, int timeoutMs) override;
    // A report shorter than the output report length is padded with zeros;
    // a longer one is refused.
    int Write(const std::uint8_t* buffer, int length) override;
    bool GetFeature(std::uint8_t* buffer, int length) override;
    bool SetFeature(const std::uint8_t* buffer, int length) override;
    bool GetString(HidString which, std::u16string& out) override;
    void CancelReads() override;
    void Close() override;

private:
    enum class Use { Read, Other };
    struct Events {
        UniqueHandle readDone;   // the read's OVERLAPPED event
        UniqueHandle writeDone;  // the write's OVERLAPPED event
        UniqueHandle readsEnded; // manual reset: CancelReads and Close
        UniqueHandle closed;     // manual reset: Close
    };

    WinHidChannel(UniqueHandle device, ChannelFormat format, int writeTimeoutMs, Events events);

    // Null once the channel is closed; for reads also once they are
    // cancelled or the device has gone. Every non-null Begin pairs with End.
    HANDLE Begin(Use use);
    void End();

    int ReadReport(HANDLE device, std::uint8_t* buffer, int timeoutMs);
    int ReadFailed(DWORD error);
    int WriteReport(HANDLE device, const std::uint8_t* buffer, int length);

    const ChannelFormat format_;
    const int writeTimeoutMs_;
    const Events events_;

    // Only the one reader the contract allows touches raw_.
    std::vector<std::uint8_t> raw_;
    std::atomic<bool> reading_{false};
    // Writes go one at a time through out_.
    std::mutex writeMutex_;
    std::vector<std::uint8_t> out_;

    std::mutex mutex_;
    UniqueHandle device_;
    bool closed_ = false;
    bool readsCancelled_ = false;
    bool gone_ = false;
    int active_ = 0;
};

} // namespace kelvara::platform::windows
