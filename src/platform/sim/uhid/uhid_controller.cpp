// A virtual controller behind /dev/uhid: one thread serves the kernel's
// events, one per input collection carries the firmware's reports to the
// kernel.
#include <kelvara/sim/uhid.h>

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

namespace kelvara::sim {

namespace {

// Sized to the data one uhid event can carry, as Pump passes on what it reads in a single event.
constexpr int kReadBufferSize = UHID_DATA_MAX;

// Cut to what the field holds (with its NUL), at a character boundary.
void CopyText(char* field, std::size_t size, const std::string& text)
{
    // size must be at least 1. For a field of 4 bytes and the text 61 62 C3 A9, length starts at
    // 3; the byte there, A9, continues a character, so length drops to 2 and "ab" is stored.
    std::size_t length = std::min(text.size(), size - 1);
    while (length > 0 && length < text.size() &&
           (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), length);
}

// The kernel keeps the strings as bytes; the hidraw backend reads them as
// UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
            // below as F0 9F 98 80. The second unit is skipped, since it has been used.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // The value decides the length, from one to four bytes: U+00E9 takes two, C3 A9.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string Describe(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Whole events only: uhid takes or refuses each write as one event.
bool WriteEvent(int fd, const uhid_event& event, std::size_t size)
{
    for (;;) {
        // Interrupted writes are repeated. Any other result than the full size counts as a
        // refusal, and after a failed write errno still holds the reason for the caller.
        const ssize_t written = ::write(fd, &event, size);
        if (written == static_cast<ssize_t>(size))
            return true;
        if (written < 0 && errno == EINTR)
            continue;
        return false;
    }
}

} // namespace

// What the controller's threads share. Kernel requests come in on fd and go through Serve and
// Handle to the channel that owns the report id; input goes the other way, from a channel through
// Pump and Send to fd. The constructors only set up firmware and channels; Start opens uhid, makes
// the device and then starts the threads.
struct UhidController::Core {
    explicit Core(UhidOptions chosen);
    Core(Recording recording, ReplayOptions replay, UhidOptions chosen);
    ~Core();

    void OpenChannels();
    void Open();
    // Create and Destroy leave plugged alone: the caller holds lifeMutex and sets it.
    void Create();
    void Destroy();
    void Start();
    void Stop();

    void Serve();
    void Handle(const uhid_event& event);
    void HandleOutput(const uhid_event& event);
    void HandleGetReport(const uhid_event& event);
    void HandleSetReport(const uhid_event& event);
    void Pump(std::size_t collection);

    // The channel of the collection that owns report `id`; null if none.
    platform::HidChannel* ChannelFor(std::uint8_t id, std::size_t* collection = nullptr);
    bool Send(const Report& report);

    UhidOptions options;
    std::shared_ptr<SimulatedHidSystem> hid = std::make_shared<SimulatedHidSystem>();
    std::unique_ptr<RecordedController> recorded;   // when playing a recording
    std::unique_ptr<VirtualController> ownFirmware; // otherwise
    // Points at the controller of recorded or at ownFirmware, whichever was made; it owns nothing.
    VirtualController* firmware = nullptr;
    // Keyed by collection index. Filled before the threads start and not changed afterwards, so
    // they look channels up without a lock.
    std::map<std::size_t, std::shared_ptr<platform::HidChannel>> channels;

    // Both descriptors are -1 until Open has made them, which tells the destructor what to close.
    int fd = -1;
    // An eventfd that gets the server thread out of its poll when Stop is called.
    int stopWake = -1;
    std::mutex lifeMutex; // guards plugged and the create/destroy writes
    bool plugged = false;
    // How often the kernel has the device open, going by its open and close events.
    std::atomic<int> opens{0};
    std::atomic<std::uint64_t> kernelRequests{0};

    std::thread server;
    std::vector<std::thread> pumps;
};

namespace {

// Other code indexes the layout's collections with the numbers checked here and does not check
// again, and Create copies the bytes into a field of fixed size. Both constructors therefore run
// this before anything else uses the options.
void CheckDescriptor(UhidOptions& options)
{
    if (options.descriptor.bytes.empty())
        options.descriptor = BuildUhidDescriptor(options.layout, ControllerReportIds());
    if (options.descriptor.bytes.size() > HID_MAX_DESCRIPTOR_SIZE)
        throw std::invalid_argument("the report descriptor is too long for uhid");
    for (const auto& [id, collection] : options.descriptor.reportCollections) {
        if (collection >= options.layout.collections.size())
            throw std::invalid_argument("a report identifier names a collection the layout lacks");
        static_cast<void>(id);
    }
}

// The recorded device as the kernel is to see it: its identity, strings and
// descriptor; a descriptor made from the recorded caps when it has none.
UhidOptions RecordedOptions(const Recording& recording, UhidOptions options)
{
    // The recording's layout and descriptor replace the caller's; the remaining options, such as
    // the uhid path and the bus, stay as given.
    options.layout = RecordedDeviceDescription(recording);
    try {
        options.descriptor = recording.reportDescriptor.empty()
                                 ? BuildUhidDescriptor(options.layout, ControllerReportIds())
                                 : RecordedUhidDescriptor(recording.reportDescriptor,
                                                          options.layout.collections.size());
        CheckDescriptor(options);
    } catch (const std::invalid_argument& error) {
        throw RecordingError(0, std::string("the recorded device cannot be shown to the "
                                            "kernel: ") +
                                    error.what());
    }
    return options;
}

} // namespace

UhidController::Core::Core(UhidOptions chosen) : options(std::move(chosen))
{
    CheckDescriptor(options);
    ownFirmware = std::make_unique<VirtualController>(hid, options.layout);
    firmware = ownFirmware.get();
    OpenChannels();
}

// The options are drawn from the recording before the body moves it into the replaying controller;
// after the move there would be nothing to read.
UhidController::Core::Core(Recording recording, ReplayOptions replay, UhidOptions chosen)
    : options(RecordedOptions(recording, std::move(chosen)))
{
    recorded = std::make_unique<RecordedController>(hid, std::move(recording), replay);
    firmware = &recorded->Controller();
    OpenChannels();
}

void UhidController::Core::OpenChannels()
{
    const std::shared_ptr<VirtualDevice> device = firmware->Device();
    for (const auto& [id, collection] : options.descriptor.reportCollections) {
        static_cast<void>(id);
        // Several report ids may belong to one collection, which then gets one channel that serves
        // them all.
        if (channels.count(collection) == 0)
            channels[collection] =
                hid->OpenChannel(device->Collection(collection).Path(), /*shared=*/true);
    }
}

// Also runs when Start throws, since the Core itself is complete by then, so it copes with a start
// that got only part of the way. The descriptors are closed after Stop has joined the threads that
// use them.
UhidController::Core::~Core()
{
    Stop();
    if (fd >= 0)
        ::close(fd);
    if (stopWake >= 0)
        ::close(stopWake);
}

void UhidController::Core::Open()
{
    fd = ::open(options.uhidPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, as building the message may change errno.
        const int error = errno;
        std::string what = Describe("cannot open " + options.uhidPath, error);
        if (error == EACCES || error == EPERM)
            what += " (virtual controllers need write access to it: run as root, or add a "
                    "udev rule that grants it)";
        else if (error == ENOENT)
            what += " (load the uhid kernel module: modprobe uhid)";
        throw UhidError(what, error);
    }
    stopWake = ::eventfd(0, EFD_CLOEXEC);
    // The uhid descriptor is already open at this point; the destructor closes it.
    if (stopWake < 0)
        throw UhidError(Describe("cannot make an eventfd", errno), errno);
}

void UhidController::Core::Create()
{
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = UHID_CREATE2;
    uhid_create2_req& create = event->u.create2;
    const DeviceDescription& layout = options.layout;
    std::string name = Utf8(layout.manufacturer);
    // The space goes in only between two names: with either one empty, the other stands alone.
    if (!name.empty() && !layout.product.empty())
        name += ' ';
    name += Utf8(layout.product);
    CopyText(reinterpret_cast<char*>(create.name), sizeof create.name, name);
    CopyText(reinterpret_cast<char*>(create.phys), sizeof create.phys, options.phys);
    CopyText(reinterpret_cast<char*>(create.uniq), sizeof create.uniq, Utf8(layout.serialNumber));
    create.rd_size = static_cast<std::uint16_t>(options.descriptor.bytes.size());
    create.bus = options.bus;
    create.vendor = layout.attributes.vendorId;
    create.product = layout.attributes.productId;
    create.version = layout.attributes.versionNumber;
    // Fits in rd_data because CheckDescriptor refused anything longer than
    // HID_MAX_DESCRIPTOR_SIZE.
    std::memcpy(create.rd_data, options.descriptor.bytes.data(), options.descriptor.bytes.size());
    if (!WriteEvent(fd, *event, sizeof *event))
        throw UhidError(Describe("uhid refused the device", errno), errno);
}

void UhidController::Core::Destroy()
{
    uhid_event event{};
    event.type = UHID_DESTROY;
    // This event has no payload, so its type alone is written. The descriptor stays open, which
    // lets Plug make a device on it again.
    WriteEvent(fd, event, sizeof event.type);
    // With the device gone nothing holds it open, whatever the count was before.
    opens.store(0);
}

void UhidController::Core::Start()
{
    Open();
    {
        std::lock_guard<std::mutex> lock(lifeMutex);
        // Made before the threads start, so a refusal leaves no thread to end. The kernel queues
        // its events on fd until Serve reads them.
        Create();
        plugged = true;
    }
    server = std::thread([this] { Serve(); });
    for (const auto& [collection, channel] : channels) {
        // A collection without input reports has nothing to carry to the kernel; its channel
        // serves only the kernel's requests.
        if (options.layout.collections[collection].caps.inputReportLength > 0)
            pumps.emplace_back([this, index = collection] { Pump(index); });
    }
}

// Ends things in order: the server first, so that no request is handled any more, then the
// kernel's device, then the channels and the pumps reading them. It may run twice; the second time
// it finds no thread and nothing plugged and only closes the channels again.
void UhidController::Core::Stop()
{
    if (server.joinable()) {
        const std::uint64_t one = 1;
        // An eventfd takes eight bytes at a time. Serve does not read the value back, so the
        // wake-up stays pending and is not missed while the server is busy with an event.
        static_cast<void>(::write(stopWake, &one, sizeof one));
        server.join();
    }
    {
        std::lock_guard<std::mutex> lock(lifeMutex);
        if (plugged && fd >= 0)
            Destroy();
        plugged = false;
    }
    // The pumps wait in reads without a time limit, and closing the channels is what ends those;
    // joining the pumps first would wait forever.
    for (auto& [collection, channel] : channels) {
        static_cast<void>(collection);
        if (channel)
            channel->Close();
    }
    for (std::thread& pump : pumps)
        pump.join();
    pumps.clear();
}

void UhidController::Core::Serve()
{
    auto event = std::make_unique<uhid_event>();
    for (;;) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {stopWake, POLLIN, 0}};
        const int ready = ::poll(waits, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The stop is looked at before the kernel's events, so it takes effect even when more of
        // them are waiting.
        if (ready < 0 || waits[1].revents != 0)
            return;
        // Without data to read, an error or hang-up on the descriptor ends the thread, since poll
        // would report it again at once.
        if ((waits[0].revents & POLLIN) == 0) {
            if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return;
            continue;
        }
        // An event may be shorter than the struct; what it leaves out then reads as zero and not
        // as part of the event before.
        std::memset(event.get(), 0, sizeof *event);
        const ssize_t got = ::read(fd, event.get(), sizeof *event);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Too short to hold even an event type, which also covers end of file and errors other
        // than the two above.
        if (got < static_cast<ssize_t>(sizeof event->type))
            return;
        Handle(*event);
    }
}

void UhidController::Core::Handle(const uhid_event& event)
{
    switch (event.type) {
    case UHID_OPEN:
        opens.fetch_add(1);
        break;
    case UHID_CLOSE:
        // Does not go below zero when a close event is handled after Destroy has reset the count.
        opens.store(std::max(0, opens.load() - 1));
        break;
    case UHID_OUTPUT:
        kernelRequests.fetch_add(1);
        HandleOutput(event);
        break;
    case UHID_GET_REPORT:
        kernelRequests.fetch_add(1);
        HandleGetReport(event);
        break;
    case UHID_SET_REPORT:
        kernelRequests.fetch_add(1);
        HandleSetReport(event);
        break;
    // Other events, such as the kernel's start and stop, need no reply.
    default:
        break;
    }
}

// Null also when the owning collection has no open channel. The collection number may have been
// set even then, so callers test the result first.
platform::HidChannel* UhidController::Core::ChannelFor(std::uint8_t id, std::size_t* collection)
{
    const auto owner = options.descriptor.reportCollections.find(id);
    if (owner == options.descriptor.reportCollections.end())
        return nullptr;
    const auto channel = channels.find(owner->second);
    if (channel == channels.end())
        return nullptr;
    if (collection != nullptr)
        *collection = owner->second;
    return channel->second.get();
}

void UhidController::Core::HandleOutput(const uhid_event& event)
{
    const uhid_output_req& output = event.u.output;
    const std::size_t size = std::min<std::size_t>(output.size, sizeof output.data);
    if (size == 0 || output.rtype != UHID_OUTPUT_REPORT)
        return;
    // The first byte of the data is the report id. The kernel expects no reply to an output event,
    // so the result of the write is not passed on.
    if (platform::HidChannel* channel = ChannelFor(output.data[0]))
        channel->Write(output.data, static_cast<int>(size));
}

// Whoever asked is waiting in the kernel for a reply with this request's id, so one is sent
// whatever happens. The error starts as EIO and is cleared only after the report has been read.
void UhidController::Core::HandleGetReport(const uhid_event& event)
{
    const uhid_get_report_req& request = event.u.get_report;
    auto reply = std::make_unique<uhid_event>();
    std::memset(reply.get(), 0, sizeof *reply);
    reply->type = UHID_GET_REPORT_REPLY;
    uhid_get_report_reply_req& answer = reply->u.get_report_reply;
    answer.id = request.id;
    answer.err = EIO;
    std::size_t collection = 0;
    platform::HidChannel* channel = ChannelFor(request.rnum, &collection);
    // A layout given by the caller may name a report longer than uhid carries.
    const std::size_t length =
        channel == nullptr ? 0 : options.layout.collections[collection].caps.featureReportLength;
    if (request.rtype == UHID_FEATURE_REPORT && length > 0 && length <= sizeof answer.data) {
        // The first byte tells GetFeature which report is wanted.
        answer.data[0] = request.rnum;
        if (channel->GetFeature(answer.data, static_cast<int>(length))) {
            answer.err = 0;
            answer.size = static_cast<std::uint16_t>(length);
        }
    }
    // Only the part in use is written: after a failure answer.size is zero and the event ends
    // where the data would begin.
    WriteEvent(fd, *reply, offsetof(uhid_event, u.get_report_reply.data) + answer.size);
}

void UhidController::Core::HandleSetReport(const uhid_event& event)
{
    const uhid_set_report_req& request = event.u.set_report;
    const std::size_t size = std::min<std::size_t>(request.size, sizeof request.data);
    uhid_event reply{};
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = request.id;
    // As with reading a report, failure is the starting point, so an unknown id or an empty
    // request is still answered.
    reply.u.set_report_reply.err = EIO;
    platform::HidChannel* channel = ChannelFor(request.rnum);
    if (channel != nullptr && size > 0) {
        const int length = static_cast<int>(size);
        // The report type chooses the call: feature reports go to SetFeature, output reports to
        // Write, and for other types nothing is called and the error stays.
        const bool done =
            request.rtype == UHID_FEATURE_REPORT
                ? channel->SetFeature(request.data, length)
                : request.rtype == UHID_OUTPUT_REPORT && channel->Write(request.data, length) >= 0;
        if (done)
            reply.u.set_report_reply.err = 0;
    }
    WriteEvent(fd, reply,
               offsetof(uhid_event, u.set_report_reply) + sizeof(uhid_set_report_reply_req));
}

void UhidController::Core::Pump(std::size_t collection)
{
    platform::HidChannel& channel = *channels.at(collection);
    std::vector<std::uint8_t> buffer(kReadBufferSize);
    for (;;) {
        // Waits without limit, so the loop ends only on a negative result, as after Stop has
        // closed the channel. A result of zero becomes an empty report, which Send turns down.
        const int got = channel.Read(buffer.data(), kReadBufferSize, platform::kWaitForever);
        if (got < 0)
            return;
        const std::size_t size =
            std::min<std::size_t>(static_cast<std::size_t>(got), buffer.size());
        Send(Report(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)));
    }
}

// The pumps and SendInput may call this at the same time without a lock, because each call fills
// an event of its own and hands it over in one write. False means that the report was empty, had
// no open channel for its id or was too long, or that the kernel refused it.
bool UhidController::Core::Send(const Report& report)
{
    if (report.empty())
        return false;
    std::size_t collection = 0;
    if (ChannelFor(report[0], &collection) == nullptr)
        return false;
    // Short reports are filled up to the collection's input length: 5 bytes where the caps say 8
    // go out as 8, the last three zero. A longer report keeps its own length.
    const std::size_t length = std::max<std::size_t>(
        report.size(), options.layout.collections[collection].caps.inputReportLength);
    uhid_event event;
    if (length > sizeof event.u.input2.data)
        return false;
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<std::uint16_t>(length);
    std::memcpy(event.u.input2.data, report.data(), report.size());
    // The event was not cleared beforehand; the report and these zeros together cover exactly the
    // data bytes that are written.
    std::memset(event.u.input2.data + report.size(), 0, length - report.size());
    return WriteEvent(fd, event, offsetof(uhid_event, u.input2.data) + length);
}

UhidController::UhidController(UhidOptions options)
    : core_(std::make_shared<Core>(std::move(options)))
{
    core_->Start();
}

UhidController::UhidController(Recording recording, ReplayOptions replay, UhidOptions options)
    : core_(std::make_shared<Core>(std::move(recording), replay, std::move(options)))
{
    core_->Start();
}

// ~Core would stop the threads too, but they use the Core through a plain pointer, so they are
// ended here while core_ still holds it.
UhidController::~UhidController() { core_->Stop(); }

// Null when the controller runs its own firmware instead of a recording.
RecordedController* UhidController::Replay() { return core_->recorded.get(); }

VirtualController& UhidController::Firmware() { return *core_->firmware; }

// Takes away only the kernel's device: threads, channels and firmware go on running. Does nothing
// when already unplugged.
void UhidController::Unplug()
{
    std::lock_guard<std::mutex> lock(core_->lifeMutex);
    if (!core_->plugged)
        return;
    core_->Destroy();
    core_->plugged = false;
}

// Makes the device anew from the same options. plugged is set after Create has succeeded, so when
// it throws the controller still counts as unplugged and Plug can be called again.
void UhidController::Plug()
{
    std::lock_guard<std::mutex> lock(core_->lifeMutex);
    if (core_->plugged)
        return;
    core_->Create();
    core_->plugged = true;
}

bool UhidController::Plugged() const
{
    std::lock_guard<std::mutex> lock(core_->lifeMutex);
    return core_->plugged;
}

bool UhidController::Opened() const { return core_->opens.load() > 0; }

// Goes straight to the kernel, past the firmware and its channels.
bool UhidController::SendInput(const Report& report) { return core_->Send(report); }

// Injects into the firmware's input collection, so the frames take the usual way through a pump to
// the kernel. The pauses between frames are spent in the calling thread.
void UhidController::Play(const Gesture& gesture, std::chrono::milliseconds interval)
{
    VirtualController& firmware = *core_->firmware;
    PlayGesture(firmware.InputCollection(), gesture, firmware.WidthData(), interval);
}

// Counts output, get-report and set-report events, including those that were answered with an
// error.
std::uint64_t UhidController::KernelRequests() const { return core_->kernelRequests.load(); }

} // namespace kelvara::sim
