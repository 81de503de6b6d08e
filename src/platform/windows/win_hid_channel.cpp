/*
 * Runs input, output, feature and string requests on one HID handle. Each operation enters through
 * Begin, which counts it in active_, and leaves through End; Close or the last End closes the
 * handle once closed_ is set and the count is zero. mutex_ guards the flags, the count and the
 * handle but is not held during I/O, so CancelReads and Close can signal the events a waiting
 * transfer watches. Reads use raw_ and readDone, writes out_ and writeDone, so one of each can run
 * at once.
 */
#include "platform/windows/win_hid_channel.h"

#include <algorithm>
#include <cstring>

namespace kelvara::platform::windows {

namespace {

// What a removed device answers; later reads fail at once.
bool DeviceGone(DWORD error)
{
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_FILE_NOT_FOUND ||
           error == ERROR_INVALID_HANDLE;
}

DWORD WaitLimit(int timeoutMs)
{
    return timeoutMs == kWaitForever ? INFINITE : static_cast<DWORD>(timeoutMs);
}

UniqueHandle NewEvent(bool manualReset)
{
    return UniqueHandle(::CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr));
}

// Up to the first NUL of a buffer the system filled.
std::u16string TextOf(const wchar_t* text, std::size_t capacity)
{
    // wchar_t has 16 bits on Windows, so each unit, surrogates included, converts unchanged.
    std::u16string out;
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i)
        out.push_back(static_cast<char16_t>(text[i]));
    return out;
}

} // namespace

std::shared_ptr<WinHidChannel> WinHidChannel::Create(UniqueHandle device, ChannelFormat format,
                                                     int writeTimeoutMs)
{
    // All four are manual reset: readsEnded and closed must stay signalled for later waiters,
    // while ReadFile and WriteFile reset the event in their OVERLAPPED as they start, which lets
    // the done events be reused.
    Events events{NewEvent(true), NewEvent(true), NewEvent(true), NewEvent(true)};
    if (!device || !events.readDone || !events.writeDone || !events.readsEnded || !events.closed)
        return nullptr;
    return std::shared_ptr<WinHidChannel>(
        new WinHidChannel(std::move(device), format, writeTimeoutMs, std::move(events)));
}

WinHidChannel::WinHidChannel(UniqueHandle device, ChannelFormat format, int writeTimeoutMs,
                             Events events)
    : format_(format), writeTimeoutMs_(writeTimeoutMs), events_(std::move(events)),
      raw_(std::max<std::size_t>(format.inputReportLength, 1)),
      out_(std::max<std::size_t>(format.outputReportLength, 1)), device_(std::move(device))
{
}

HANDLE WinHidChannel::Begin(Use use)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // readsCancelled_ and gone_ stop reads alone; writes, feature and string requests still reach
    // the device until Close.
    if (closed_ || (use == Use::Read && (readsCancelled_ || gone_)))
        return nullptr;
    ++active_;
    return device_.Get();
}

void WinHidChannel::End()
{
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
    // If Close comes while a read and a write run, active_ goes from 2 to 1 to 0 and the handle
    // closes at 0.
    if (closed_ && active_ == 0)
        device_.Reset();
}

void WinHidChannel::CancelReads()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || readsCancelled_)
        return;
    // Permanent: nothing clears the flag or resets the event, so a read already past Begin still
    // wakes when it reaches its wait.
    readsCancelled_ = true;
    ::SetEvent(events_.readsEnded.Get());
}

// Returns without waiting for running operations. Feature and string requests watch no event, so
// they run to their own end and the handle outlives them.
void WinHidChannel::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
        return;
    closed_ = true;
    ::SetEvent(events_.readsEnded.Get());
    ::SetEvent(events_.closed.Get());
    if (active_ == 0)
        device_.Reset();
}

int WinHidChannel::Read(std::uint8_t* buffer, int length, int timeoutMs)
{
    if (buffer == nullptr || length < 0 || timeoutMs < kWaitForever)
        return kReadFailed;
    if (format_.inputReportLength == 0 || length < format_.inputReportLength)
        return kReadFailed;
    // A second reader fails at once instead of queueing, since raw_ and readDone serve one read at
    // a time.
    if (reading_.exchange(true, std::memory_order_acquire))
        return kReadFailed;
    int result = kReadFailed;
    if (HANDLE device = Begin(Use::Read)) {
        result = ReadReport(device, buffer, timeoutMs);
        End();
    }
    reading_.store(false, std::memory_order_release);
    return result;
}

int WinHidChannel::ReadReport(HANDLE device, std::uint8_t* buffer, int timeoutMs)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = events_.readDone.Get();
    const DWORD wanted = format_.inputReportLength;
    if (!::ReadFile(device, raw_.data(), wanted, nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING)
        return ReadFailed(::GetLastError());

    // The lowest signalled index is reported, so a finished read wins over a cancel that arrives
    // with it.
    const HANDLE waits[2] = {events_.readDone.Get(), events_.readsEnded.Get()};
    const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, WaitLimit(timeoutMs));
    if (woken != WAIT_OBJECT_0)
        ::CancelIoEx(device, &overlapped);
    // Awaited in every case: the system writes into raw_ until it is done.
    DWORD got = 0;
    if (::GetOverlappedResult(device, &overlapped, &got, TRUE)) {
        if (woken == WAIT_OBJECT_0 || woken == WAIT_TIMEOUT) {
            const DWORD copied = std::min(got, wanted);
            std::memcpy(buffer, raw_.data(), copied);
            return static_cast<int>(copied);
        }
        return kReadFailed; // cancelled: the report goes with the read
    }
    const DWORD error = ::GetLastError();
    // An abort after the time-out means only that no report came; an abort after readsEnded falls
    // through to kReadFailed.
    if (woken == WAIT_TIMEOUT && error == ERROR_OPERATION_ABORTED)
        return kReadTimedOut;
    return ReadFailed(error);
}

int WinHidChannel::ReadFailed(DWORD error)
{
    if (DeviceGone(error)) {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
    }
    return kReadFailed;
}

int WinHidChannel::Write(const std::uint8_t* buffer, int length)
{
    if (buffer == nullptr || length <= 0 || format_.outputReportLength == 0 ||
        length > format_.outputReportLength)
        return -1;
    HANDLE device = Begin(Use::Other);
    if (device == nullptr)
        return -1;
    const int result = WriteReport(device, buffer, length);
    End();
    return result;
}

int WinHidChannel::WriteReport(HANDLE device, const std::uint8_t* buffer, int length)
{
    // Taken after Begin, so a writer queued here already counts in active_ and its handle stays
    // open. Held until the transfer has ended, because out_ and writeDone are shared by the
    // writers.
    std::lock_guard<std::mutex> lock(writeMutex_);
    std::memcpy(out_.data(), buffer, static_cast<std::size_t>(length));
    // With an output length of 64 and 10 bytes given, bytes 10 to 63 are cleared; they could
    // otherwise carry the previous write's data.
    std::memset(out_.data() + length, 0, format_.outputReportLength - length);

    OVERLAPPED overlapped{};
    overlapped.hEvent = events_.writeDone.Get();
    if (!::WriteFile(device, out_.data(), format_.outputReportLength, nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING)
        return -1;
    const HANDLE waits[2] = {events_.writeDone.Get(), events_.closed.Get()};
    const DWORD woken =
        ::WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(writeTimeoutMs_));
    if (woken != WAIT_OBJECT_0)
        ::CancelIoEx(device, &overlapped);
    DWORD written = 0;
    // Awaited even after a cancel, as the system may use out_ and overlapped until then. A write
    // that completes before the cancel takes effect still succeeds.
    if (!::GetOverlappedResult(device, &overlapped, &written, TRUE) ||
        written < format_.outputReportLength)
        return -1;
    // The caller's length, without the padding.
    return length;
}

bool WinHidChannel::GetFeature(std::uint8_t* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return false;
    HANDLE device = Begin(Use::Other);
    if (device == nullptr)
        return false;
    const bool done = ::HidD_GetFeature(device, buffer, static_cast<ULONG>(length)) != FALSE;
    End();
    return done;
}

bool WinHidChannel::SetFeature(const std::uint8_t* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return false;
    HANDLE device = Begin(Use::Other);
    if (device == nullptr)
        return false;
    // The class driver only reads the buffer of a set request.
    const bool done = ::HidD_SetFeature(device, const_cast<std::uint8_t*>(buffer),
                                        static_cast<ULONG>(length)) != FALSE;
    End();
    return done;
}

bool WinHidChannel::GetString(HidString which, std::u16string& out)
{
    HANDLE device = Begin(Use::Other);
    if (device == nullptr)
        return false;
    // 64 UTF-16 units, terminator included, as USB string descriptors hold
    // at most 126 bytes.
    wchar_t text[64] = {};
    BOOLEAN done = FALSE;
    switch (which) {
    case HidString::Manufacturer:
        done = ::HidD_GetManufacturerString(device, text, sizeof text);
        break;
    case HidString::Product:
        done = ::HidD_GetProductString(device, text, sizeof text);
        break;
    case HidString::SerialNumber:
        done = ::HidD_GetSerialNumberString(device, text, sizeof text);
        break;
    }
    End();
    // On failure out keeps its previous text.
    if (!done)
        return false;
    out = TextOf(text, sizeof text / sizeof text[0]);
    return true;
}

} // namespace kelvara::platform::windows
