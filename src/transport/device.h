// The transport interface of one controller: its reply, input and feature
// interfaces, and the reports that move over them.
#pragma once

#include <kelvara/kelvara.h>

namespace kelvara {

// Result codes of the report and feature operations. A non-negative result
// is a byte count (GetFeature, SetFeature: 1 success, 0 failure).
inline constexpr int kTransferFailed = -1;  // failed, or not the length asked for
inline constexpr int kNotOpen = -2;         // the transport is not open
inline constexpr int kInterfaceClosed = -3; // the interface the call needs is not open
inline constexpr int kBadArgument = -4;     // null buffer, negative time-out
inline constexpr int kNullHandle = -5;      // the interface's handle is null
inline constexpr int kTimedOut = -6;        // the read did not complete in time

class Device {
public:
    virtual ~Device() = default;

    virtual bool Open(const _DeviceInfo* info, bool shared) = 0;
    virtual void Close() = 0;
    // timeoutMs 0 waits without limit.
    virtual int ReadInput(unsigned char* buffer, int length, int timeoutMs) = 0;
    virtual int ReadReply(unsigned char* buffer, int length, int timeoutMs) = 0;
    virtual int WriteInput(const unsigned char* buffer, int length) = 0;
    virtual int WriteCommand(const unsigned char* buffer, int length) = 0;
    // timeoutMs 0 takes only what has arrived.
    virtual int ReadWithCancel(unsigned char* buffer, int length, int timeoutMs) = 0;
    virtual int GetFeature(unsigned char* buffer, int length) = 0;
    virtual int SetFeature(const unsigned char* buffer, int length) = 0;
    virtual bool ReadManufacturer() = 0;
    virtual bool ReadProduct() = 0;
    virtual bool ReadSerialNumber() = 0;
};

// USB devices add nothing to Device; HidDevice derives from it.
class UsbDevice : public Device {};

} // namespace kelvara
