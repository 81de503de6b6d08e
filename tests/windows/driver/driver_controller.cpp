/*
 * Shows a simulated controller to the system through a bus driver's control interface, one bus
 * device per HID collection, while the simulated firmware answers behind it. For a collection with
 * output reports, one thread carries what the system writes to the firmware's channel; for one
 * with input reports, another carries what the firmware sends back to the bus. The threads and the
 * callers share one control handle, the plugged and stopping flags and a stop event. Construction
 * opens the channels, plugs the collections in and only then starts the threads; shutdown signals
 * and unplugs first, closes the channels next and joins last.
 */
#include "driver_controller.h"

#include "vc_control.h"

#include <kelvara/platform.h>
#include <kelvara/sim/hid_system.h>
#include <kelvara/sim/uhid.h>

#include <windows.h>

#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara::wine {

namespace {

const GUID kControlGuid = VC_CONTROL_GUID_INIT;

// Interface paths of a device interface class, as SetupAPI lists them.
std::vector<std::string> InterfacePaths(const GUID& guid)
{
    std::vector<std::string> paths;
    // `DIGCF_PRESENT` leaves out devices that are no longer there, which lets the waits below see
    // a collection disappear. A failure gives an empty list, the same as no device.
    HDEVINFO set =
        SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    SP_DEVICE_INTERFACE_DATA data{};
    // SetupAPI checks `cbSize` to tell the structure's version and fails the call if it is not
    // set.
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &data); ++i) {
        alignas(8) char buffer[1024] = {};
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
        // This is the size of the fixed structure, not of the buffer; the path runs on past it
        // into the rest of the buffer. A path too long for the buffer makes the call fail and is
        // left out.
        detail->cbSize = sizeof *detail;
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer - 1, nullptr,
                                             nullptr))
            paths.emplace_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

std::string Lower(std::string text)
{
    // `tolower` is undefined for negative values other than EOF, and a plain `char` above 0x7F may
    // be negative, hence the cast through `unsigned char`.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The control interface comes a moment after the prefix starts.
HANDLE OpenControl()
{
    // 200 attempts with 50 ms between them make the 10 s named in the error. The caller owns the
    // handle that is returned.
    for (int attempt = 0; attempt < 200; ++attempt) {
        for (const std::string& path : InterfacePaths(kControlGuid)) {
            // The handle has to be overlapped: on a synchronous one, a fetch waiting for output
            // would hold up each input and unplug request sent by the other threads.
            HANDLE control = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OVERLAPPED, nullptr);
            if (control != INVALID_HANDLE_VALUE)
                return control;
        }
        Sleep(50);
    }
    throw DriverError("the virtual controller bus is not installed (its control interface "
                      "did not appear within 10 s)");
}

// One request on the control handle. A set `stop` event cancels a request
// that waits.
DWORD Request(HANDLE control, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
              HANDLE stop = nullptr)
{
    // The system writes to this structure and to the caller's buffers until the request ends, so
    // the function must not return while one is pending.
    OVERLAPPED overlapped{};
    // Each request has its own event, so threads sharing the handle do not wake on one another's
    // completions.
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr)
        return GetLastError();
    DWORD got = 0;
    BOOL done = DeviceIoControl(control, code, const_cast<void*>(in), inSize, out, outSize, nullptr,
                                &overlapped);
    DWORD error = done ? ERROR_SUCCESS : GetLastError();
    if (!done && error == ERROR_IO_PENDING) {
        // Without a stop event the count is 1 and the null second entry is never looked at. If
        // both are set, the lower index wins and a finished request is not cancelled.
        HANDLE waits[2] = {overlapped.hEvent, stop};
        if (WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, INFINITE) !=
            WAIT_OBJECT_0)
            CancelIoEx(control, &overlapped);
        // Waits even after a cancel, since cancelling only asks for the request to end. The result
        // is then an aborted error, or success if the request finished first.
        done = GetOverlappedResult(control, &overlapped, &got, TRUE);
        error = done ? ERROR_SUCCESS : GetLastError();
    }
    CloseHandle(overlapped.hEvent);
    return error;
}

void CopyText(unsigned short* field, const std::u16string& text)
{
    // Longer text is cut to leave room for the terminating zero, so `field` must hold
    // `VC_MAX_STRING` units.
    const std::size_t length = std::min<std::size_t>(text.size(), VC_MAX_STRING - 1);
    for (std::size_t i = 0; i < length; ++i)
        field[i] = text[i];
    field[length] = 0;
}

// The instance part the bus gives the controller's collections, as the
// system shows it in their paths.
std::string InstanceText(const sim::DeviceDescription& layout)
{
    // Version 0x0101 with serial "KV 1" gives "#0101&kv_1&0&": four hex digits, then the serial
    // cut at `VC_MAX_SERIAL`, with each character other than a letter, digit, '-' or '_' replaced
    // by '_'.
    char version[8];
    std::snprintf(version, sizeof version, "%04x", layout.attributes.versionNumber);
    std::string text = std::string("#") + version + "&";
    for (std::size_t i = 0; i < layout.serialNumber.size() && i < VC_MAX_SERIAL; ++i) {
        const char16_t c = layout.serialNumber[i];
        const bool plain = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'a' && c <= u'z') || c == u'-' || c == u'_';
        text += plain ? static_cast<char>(c) : '_';
    }
    return Lower(text + "&0&");
}

} // namespace

// Both sides are lowered, so case does not matter. Each path counts at most once, and an empty
// text would match them all.
int ShownCollections(const std::string& text)
{
    GUID hid;
    HidD_GetHidGuid(&hid);
    const std::string wanted = Lower(text);
    int count = 0;
    for (const std::string& path : InterfacePaths(hid))
        count += Lower(path).find(wanted) != std::string::npos;
    return count;
}

namespace {

// Waits until `count` collections' paths hold `text`.
bool WaitFor(const std::string& text, int count, int timeoutMs)
{
    // Looks before it sleeps, so a timeout of 0 still checks once. The count must match exactly,
    // and only the sleeps are added up, so the real wait can run somewhat longer than `timeoutMs`.
    for (int waited = 0;; waited += 20) {
        if (ShownCollections(text) == count)
            return true;
        if (waited >= timeoutMs)
            return false;
        Sleep(20);
    }
}

} // namespace

// Owns the firmware, its channels, the control handle and the threads. The threads hold a bare
// `this`, so they must be joined before any member goes away; the destructor does that through
// `Stop`.
struct DriverController::Core {
    explicit Core(DriverOptions chosen);
    ~Core();

    unsigned Channel(std::size_t collection) const
    {
        // Each slot has a block of `VC_MAX_COLLECTIONS` numbers: collection 2 of slot 1 is
        // `VC_MAX_COLLECTIONS` + 2. Blocks stay apart as long as no layout has more collections
        // than that.
        return options.slot * VC_MAX_COLLECTIONS + static_cast<unsigned>(collection);
    }
    void Plug();
    void Unplug();
    bool Send(const sim::Report& report);
    void Fetch(std::size_t collection);
    void Pump(std::size_t collection);
    void Stop();

    DriverOptions options;
    // The position is the collection's index: `Plug` gives entry i to collection i, and `Send`
    // searches here to find the way back.
    std::vector<std::uint8_t> reportIds = sim::ControllerReportIds();
    std::shared_ptr<sim::SimulatedHidSystem> hid = std::make_shared<sim::SimulatedHidSystem>();
    std::unique_ptr<sim::VirtualController> firmware;
    std::vector<std::shared_ptr<platform::HidChannel>> channels;
    std::string instance;

    HANDLE control = INVALID_HANDLE_VALUE;
    // Manual-reset, so once set it stays set and releases every waiting fetch thread, not just
    // one.
    HANDLE stop = nullptr;
    std::mutex lifeMutex; // guards plugged and the plug and unplug requests
    // Changed under `lifeMutex` but read without it by `Send` and `Fetch`, hence atomic.
    std::atomic<bool> plugged{false};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

DriverController::Core::Core(DriverOptions chosen) : options(std::move(chosen))
{
    if (options.slot >= VC_MAX_CONTROLLERS)
        throw DriverError("the bus has slots 0 to 7");
    if (options.layout.collections.size() != reportIds.size())
        throw DriverError("the layout needs one report identifier per collection");
    instance = InstanceText(options.layout);
    firmware = std::make_unique<sim::VirtualController>(hid, options.layout);
    const std::shared_ptr<sim::VirtualDevice> device = firmware->Device();
    // Opened before plugging in, so the first report the system writes already has a channel to go
    // to.
    for (std::size_t i = 0; i < options.layout.collections.size(); ++i)
        channels.push_back(hid->OpenChannel(device->Collection(i).Path(), /*shared=*/true));
    control = OpenControl();
    stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Comes before any thread starts: if it throws, there is no joinable thread whose destruction
    // would end the program.
    Plug();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const platform::HidCaps& caps = options.layout.collections[i].caps;
        if (caps.outputReportLength > 0)
            threads.emplace_back([this, i] { Fetch(i); });
        if (caps.inputReportLength > 0)
            threads.emplace_back([this, i] { Pump(i); });
    }
}

DriverController::Core::~Core()
{
    Stop();
    if (control != INVALID_HANDLE_VALUE)
        CloseHandle(control);
    if (stop != nullptr)
        CloseHandle(stop);
}

void DriverController::Core::Stop()
{
    // Set before the event, so that a fetch woken by it finds the flag when it returns to its loop
    // condition.
    stopping.store(true);
    SetEvent(stop);
    Unplug();
    // The next program to look finds none of these collections left.
    WaitFor(instance, 0, 10000);
    // `Pump` waits in `Read` without a limit and returns only on a negative result, so the
    // channels must be closed before the joins or those would never finish.
    for (auto& channel : channels)
        channel->Close();
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
}

void DriverController::Core::Plug()
{
    std::lock_guard<std::mutex> lock(lifeMutex);
    if (plugged.load())
        return;
    const sim::DeviceDescription& layout = options.layout;
    for (std::size_t i = 0; i < layout.collections.size(); ++i) {
        // Each collection goes to the bus as a device of its own, with a descriptor holding just
        // that collection and its one report identifier.
        sim::DeviceDescription one = layout;
        one.collections = {layout.collections[i]};
        const std::vector<std::uint8_t> bytes = sim::BuildUhidDescriptor(one, {reportIds[i]}).bytes;
        auto plug = std::make_unique<vc_plug>();
        std::memset(plug.get(), 0, sizeof *plug);
        plug->id = Channel(i);
        plug->vendor_id = layout.attributes.vendorId;
        plug->product_id = layout.attributes.productId;
        plug->version = layout.attributes.versionNumber;
        plug->descriptor_length = static_cast<unsigned short>(bytes.size());
        std::memcpy(plug->descriptor, bytes.data(),
                    std::min<std::size_t>(bytes.size(), VC_MAX_DESCRIPTOR));
        CopyText(plug->manufacturer, layout.manufacturer);
        CopyText(plug->product, layout.product);
        CopyText(plug->serial, layout.serialNumber);
        // The system may still be removing this channel's previous device.
        DWORD error = ERROR_SUCCESS;
        // Any error is tried again, not just a busy channel, so a lasting refusal is reported only
        // after 500 pauses of 20 ms, about 10 s.
        for (int attempt = 0; attempt < 500; ++attempt) {
            error = Request(control, VC_IOCTL_PLUG, plug.get(), sizeof *plug, nullptr, 0);
            if (error == ERROR_SUCCESS)
                break;
            Sleep(20);
        }
        if (error != ERROR_SUCCESS)
            throw DriverError("the bus refused collection " + std::to_string(i) + ": error " +
                              std::to_string(error));
    }
    // Set only once the bus has accepted every collection; until then `Send` refuses reports and
    // `Fetch` idles.
    plugged.store(true);
}

void DriverController::Core::Unplug()
{
    std::lock_guard<std::mutex> lock(lifeMutex);
    if (!plugged.load())
        return;
    // Cleared before the requests go out, so new sends are refused while the collections are being
    // removed.
    plugged.store(false);
    for (std::size_t i = 0; i < options.layout.collections.size(); ++i) {
        vc_id which{Channel(i)};
        Request(control, VC_IOCTL_UNPLUG, &which, sizeof which, nullptr, 0);
    }
}

bool DriverController::Core::Send(const sim::Report& report)
{
    if (report.empty() || !plugged.load())
        return false;
    // The first byte of a report is its identifier and decides the collection; an empty report or
    // an unknown identifier is refused.
    const auto owner = std::find(reportIds.begin(), reportIds.end(), report[0]);
    if (owner == reportIds.end())
        return false;
    const std::size_t collection = static_cast<std::size_t>(owner - reportIds.begin());
    // A short report is raised to the collection's declared length: 10 bytes for a 64-byte
    // collection go out as 64, the last 54 zero because `input` starts zeroed. A longer one keeps
    // its own length.
    const std::size_t length = std::max<std::size_t>(
        report.size(), options.layout.collections[collection].caps.inputReportLength);
    // `length` is never below the report's size, so this check also bounds the copy into
    // `input.data`.
    if (length > VC_MAX_REPORT)
        return false;
    vc_report input{};
    input.id = Channel(collection);
    input.length = static_cast<unsigned>(length);
    std::memcpy(input.data, report.data(), report.size());
    // A full queue on the bus drains as the HID class driver reads.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Only a busy bus is tried again, up to 1000 times 1 ms apart; any other error gives up at
        // once.
        const DWORD error = Request(control, VC_IOCTL_INPUT, &input, sizeof input, nullptr, 0);
        if (error != ERROR_BUSY)
            return error == ERROR_SUCCESS;
        Sleep(1);
    }
    return false;
}

// What the system writes to the collection goes to the firmware.
void DriverController::Core::Fetch(std::size_t collection)
{
    vc_id which{Channel(collection)};
    vc_report output{};
    while (!stopping.load()) {
        // While unplugged there is nothing to fetch, so the thread polls and picks up again by
        // itself after the next `Plug`.
        if (!plugged.load()) {
            Sleep(2);
            continue;
        }
        // Blocks until the system writes a report; passing `stop` lets shutdown cancel that wait.
        const DWORD error = Request(control, VC_IOCTL_NEXT_OUTPUT, &which, sizeof which, &output,
                                    sizeof output, stop);
        // An unplug or a cancel also ends up here. The pause keeps a repeated failure from
        // spinning, and the loop condition then checks for shutdown.
        if (error != ERROR_SUCCESS) {
            Sleep(2);
            continue;
        }
        // Limits the length the driver reports to the size of the data that can be read from
        // `output`.
        const int length = static_cast<int>(std::min<unsigned>(output.length, VC_MAX_REPORT));
        channels[collection]->Write(output.data, length);
    }
}

// What the firmware sends on the collection goes to the system.
void DriverController::Core::Pump(std::size_t collection)
{
    std::vector<std::uint8_t> buffer(4096);
    for (;;) {
        const int got = channels[collection]->Read(buffer.data(), static_cast<int>(buffer.size()),
                                                   platform::kWaitForever);
        if (got < 0)
            return;
        const std::size_t size =
            std::min<std::size_t>(static_cast<std::size_t>(got), buffer.size());
        // The result is ignored: what the firmware sends while unplugged is dropped, not kept for
        // the next `Plug`.
        Send(sim::Report(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)));
    }
}

DriverController::DriverController(DriverOptions options)
    : core_(std::make_shared<Core>(std::move(options)))
{
}

DriverController::~DriverController() = default;

// The reference is valid only as long as this controller lives.
sim::VirtualController& DriverController::Firmware() { return *core_->firmware; }

void DriverController::Unplug() { core_->Unplug(); }

void DriverController::Plug() { core_->Plug(); }

bool DriverController::WaitShown(int timeoutMs) const
{
    // Shown means that every collection of the layout is listed; a part of them is not enough.
    return WaitFor(core_->instance, static_cast<int>(core_->options.layout.collections.size()),
                   timeoutMs);
}

bool DriverController::WaitGone(int timeoutMs) const
{
    return WaitFor(core_->instance, 0, timeoutMs);
}

// Goes straight to the bus without passing through the firmware, unlike `Play`.
bool DriverController::SendInput(const sim::Report& report) { return core_->Send(report); }

void DriverController::Play(const sim::Gesture& gesture, std::chrono::milliseconds interval)
{
    // The gesture enters at the firmware's input collection and reaches the system through `Pump`.
    // Its reports carry width data only if the firmware has that switched on.
    sim::VirtualController& firmware = *core_->firmware;
    sim::PlayGesture(firmware.InputCollection(), gesture, firmware.WidthData(), interval);
}

} // namespace kelvara::wine
