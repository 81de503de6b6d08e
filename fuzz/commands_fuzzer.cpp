// Every command against a lying controller: whatever it is asked, it may
// answer nothing, one packet or several, with any header, any length byte
// and any data, and a report of any length.
//
// The controller is a device on the simulated HID system, held by a
// TouchManager of this harness through a real HidDevice, beside a second
// held controller. Instead of reader threads, the controller's write handler
// does what the reply reader would: it sends the scripted packets on the
// reply collection, reads them back through the transport and queues them on
// the reply queue. A packet goes at once, or a number of waiting passes
// later: the transaction's 1 ms pauses are skipped (see nanosleep below) and
// each one counts a pass, at which the packets due are delivered, so an
// answer may come late, during a later command, or never. A packet may also
// come twice, come from the other controller, or follow a burst that
// overflows the reply queue. A time-out costs no time.
//
// Besides the bounds the commands check, the other controller's packets are
// never taken by a transaction with the first: every one delivered is still
// queued at the end, or was dropped by a full queue.
//
// The commands run through the Kelvara and KelvaraTest members, pointed at
// the harness's manager, plus the start-up handshake and its queries.
//
// Input:
//   bytes 0-1   firmware version of the held record (little-endian)
//   byte 2      bit 0 width data; bit 1 commands name a controller that is
//               not held
//   byte 3      number of commands (low 3 bits, at most 8)
//   7 bytes     per command: selector (an index into command_table.inc,
//               modulo its length), then 6 argument bytes
//   the rest    answers, one per request written, in order:
//                 mode byte: bits 0-1 answer kind (0 none, 1 query reply,
//                 2 acknowledgement, 3 raw packet), bits 2-3 raw packets
//                 sent ahead of it, bits 4-5 when (0 at once; 1 after the
//                 passes of the next byte; 2 at once and again after them;
//                 3 at once from the other controller), bit 6 a burst of
//                 more packets than the reply queue holds goes first
//                 each raw packet: length byte, then that many bytes
//                 a query reply or acknowledgement: length byte, then that
//                 many bytes after its header
//               Requests beyond the script go unanswered.
#include "api/library_state.h"
#include "discovery/enumeration.h"
#include "util/text_field.h"
#include "input/reader_threads.h"
#include "manager/touch_manager.h"
#include "protocol/command_packet.h"
#include "commands/identity_commands.h"
#include "commands/startup_handshake.h"
#include "protocol/transaction.h"
#include "transport/hid_device.h"

#include <kelvara/kelvara.h>
#include <kelvara/simulator.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// While set, sleeping returns at once and counts one waiting pass, at which
// the packets then due are delivered (onPass).
std::atomic<bool> instantPauses{false};
void (*onPass)() = nullptr;
bool inPass = false;

} // namespace

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining)
{
    if (instantPauses.load(std::memory_order_relaxed)) {
        if (onPass != nullptr && !inPass) {
            inPass = true;
            onPass();
            inPass = false;
        }
        return 0;
    }
    return static_cast<int>(syscall(SYS_nanosleep, request, remaining));
}

namespace {

using kelvara::sim::Report;

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "commands fuzzer: %s\n", what);
        std::abort();
    }
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool Empty() const { return at_ >= size_; }
    Report Bytes(std::size_t count)
    {
        const std::size_t n = std::min(count, size_ - at_);
        Report bytes(data_ + at_, data_ + at_ + n);
        at_ += n;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One held controller as the reply reader sees it: its reply collection and
// its transport.
struct Held {
    kelvara::sim::VirtualCollection* reply = nullptr;
    std::shared_ptr<kelvara::HidDevice> transport;
};

// More packets than the reply queue holds.
constexpr int kBurst = static_cast<int>(kelvara::kReplyQueueCapacity) + 4;

// The lying controller: answers each request from the script.
class LyingController {
public:
    explicit LyingController(Input& script) : script_(script) {}

    void Attach(kelvara::PacketQueue* replies, Held self, Held other)
    {
        replies_ = replies;
        self_ = std::move(self);
        other_ = std::move(other);
        due_.clear();
    }

    // One waiting pass: the packets due by now go.
    void Pass()
    {
        ++pass_;
        std::vector<Report> now;
        for (auto it = due_.begin(); it != due_.end();) {
            if (it->first <= pass_) {
                now.push_back(std::move(it->second));
                it = due_.erase(it);
            } else {
                ++it;
            }
        }
        for (const Report& packet : now)
            Deliver(self_, packet);
    }

    int OtherDelivered() const { return otherDelivered_; }

    void Answer(const Report& request)
    {
        if (script_.Empty())
            return;
        const std::uint8_t mode = script_.Byte();
        const int ahead = (mode >> 2) & 3;
        const int when = (mode >> 4) & 3;
        const int delay = when == 1 || when == 2 ? script_.Byte() : 0;
        if ((mode & 0x40) != 0)
            Burst(request);
        std::vector<Report> packets;
        for (int i = 0; i < ahead; ++i)
            packets.push_back(script_.Bytes(script_.Byte()));
        const std::uint8_t command = request.size() > 1 ? request[1] : 0;
        const std::uint8_t subCommand = request.size() > 2 ? request[2] : 0;
        switch (mode & 3) {
        case 1:
            packets.push_back(Shaped({kelvara::kCommandReportId, command,
                                      static_cast<std::uint8_t>(subCommand | 0x80)}));
            break;
        case 2:
            packets.push_back(
                Shaped({kelvara::kCommandReportId, 0xFE, 0x81, 0x02, 0x00, command, subCommand}));
            break;
        case 3:
            packets.push_back(script_.Bytes(script_.Byte()));
            break;
        default:
            break;
        }
        for (const Report& packet : packets) {
            if (when == 3) {
                Deliver(other_, packet);
            } else {
                if (when != 1)
                    Deliver(self_, packet);
                if (when != 0)
                    due_.emplace_back(pass_ + delay, packet);
            }
        }
    }

private:
    // The other controller's answers to the request, then this one's
    // non-answers, until the queue has dropped its oldest.
    void Burst(const Report& request)
    {
        const std::uint8_t command = request.size() > 1 ? request[1] : 0;
        const std::uint8_t subCommand = request.size() > 2 ? request[2] : 0;
        const Report answer = {kelvara::kCommandReportId, command,
                               static_cast<std::uint8_t>(subCommand | 0x80)};
        const Report stale = {kelvara::kCommandReportId, 0x7F, 0x7F};
        for (int i = 0; i < kBurst; ++i)
            Deliver(i % 2 == 0 ? other_ : self_, i % 2 == 0 ? answer : stale);
    }

    Report Shaped(std::initializer_list<std::uint8_t> header)
    {
        Report packet(header);
        const Report rest = script_.Bytes(script_.Byte());
        packet.insert(packet.end(), rest.begin(), rest.end());
        return packet;
    }

    // The controller sends the packet; the reply reader's part follows:
    // one read through the transport, queued as the reader queues it.
    void Deliver(const Held& from, const Report& packet)
    {
        if (replies_ == nullptr || !from.transport)
            return;
        from.reply->InjectInput(packet);
        unsigned char buffer[KELVARA_REPORT_SIZE];
        const int got = from.transport->ReadReply(buffer, KELVARA_REPORT_SIZE, 1);
        if (got < 1)
            return;
        Require(got <= KELVARA_REPORT_SIZE, "transport read more than its buffer");
        _TouchData queued{};
        queued.device = from.transport->Record();
        queued.length = static_cast<std::uint16_t>(got);
        std::memcpy(queued.data, buffer, KELVARA_REPORT_SIZE);
        replies_->Append(queued);
        if (&from == &other_)
            ++otherDelivered_;
    }

    Input& script_;
    kelvara::PacketQueue* replies_ = nullptr;
    Held self_;
    Held other_;
    // Packets still to come, by the pass they are due at.
    std::vector<std::pair<long, Report>> due_;
    long pass_ = 0;
    int otherDelivered_ = 0;
};

LyingController* passController = nullptr;
void DeliverDue()
{
    if (passController != nullptr)
        passController->Pass();
}

// The six argument bytes of one command.
struct Args {
    std::uint8_t b[6];

    // Passes to wait: 0..25 (past 20 the request is sent again), or -1.
    int Timeout() const { return b[0] == 0xFF ? -1 : b[0] % 26; }
    int Slot() const
    {
        static constexpr int kSlots[] = {1, 2, 0xFF, 0, 3, -1};
        return kSlots[b[1] % 6];
    }
    bool Flag(int bit) const { return ((b[2] >> bit) & 1) != 0; }
    // A buffer size around what the answers can fill, sometimes negative.
    int Size() const { return static_cast<int>(b[3]) - 8; }
    std::uint16_t Word() const { return static_cast<std::uint16_t>(b[4] | b[5] << 8); }
    int Int() const { return static_cast<int>(static_cast<std::int8_t>(b[4])) * 300 + b[5]; }
    TEST_TYPE Type() const { return static_cast<TEST_TYPE>(b[1] & 3); }
};

// A caller's buffer of exactly `size` bytes (none for size 0 when asked),
// so that a write past it is caught.
class CallerBuffer {
public:
    CallerBuffer(int size, bool nullWhenEmpty)
        : bytes_(static_cast<std::size_t>(std::max(size, 0))), null_(size <= 0 && nullWhenEmpty)
    {
    }
    unsigned char* Get() { return null_ ? nullptr : bytes_.empty() ? &spare_ : bytes_.data(); }

private:
    std::vector<unsigned char> bytes_;
    unsigned char spare_ = 0;
    bool null_;
};

void CheckCount(int result, int size)
{
    Require(result >= 0 && result <= std::max(size, 0), "more bytes copied than the buffer holds");
}

Kelvara& Facade()
{
    static Kelvara* facade = new Kelvara();
    return *facade;
}

KelvaraTest& TestFacade()
{
    static KelvaraTest* tests = new KelvaraTest();
    return *tests;
}

// The commands, named by the table the seeds are made from.
enum class Command : int {
#define COMMAND(name, seed) name,
#include "command_table.inc"
#undef COMMAND
};

constexpr int kCommandCount = 0
#define COMMAND(name, seed) +1
#include "command_table.inc"
#undef COMMAND
    ;

// Test parameters in one reply: report bytes 6 to 63.
constexpr int kValuesPerReply = 29;

void RunCommand(Command command, const Args& a, _DeviceInfo& record, kelvara::TouchManager& manager,
                kelvara::HidDevice& transport)
{
    Kelvara& k = Facade();
    KelvaraTest& t = TestFacade();
    const int timeout = a.Timeout();
    switch (command) {
    case Command::GetTouchFormat:
        (void)k.GetTouchFormat(record, timeout);
        break;
    case Command::GetTouchFormatOfSlot:
        (void)k.GetTouchFormat(record, a.Slot(), timeout);
        break;
    case Command::EnableTouch:
        (void)k.EnableTouch(record, timeout);
        break;
    case Command::EnableTouchOfSlot:
        (void)k.EnableTouch(record, a.Slot(), timeout);
        break;
    case Command::DisableTouch:
        (void)k.DisableTouch(record, timeout);
        break;
    case Command::DisableTouchOfSlot:
        (void)k.DisableTouch(record, a.Slot(), timeout);
        break;
    case Command::SetSingleTouchMode:
        (void)k.SetSingleTouchMode(record, timeout);
        break;
    case Command::SetSingleTouchModeOfSlot:
        (void)k.SetSingleTouchMode(record, a.Slot(), timeout);
        break;
    case Command::SetMouseMode:
        (void)k.SetMouseMode(record, timeout);
        break;
    case Command::SetMouseModeOfSlot:
        (void)k.SetMouseMode(record, a.Slot(), timeout);
        break;
    case Command::SetMultiTouchMode:
        (void)k.SetMultiTouchMode(record, timeout);
        break;
    case Command::SetMultiTouchModeOfSlot:
        (void)k.SetMultiTouchMode(record, a.Slot(), timeout);
        break;
    case Command::EnableRawData:
        (void)k.EnableRawData(record, timeout);
        break;
    case Command::EnableRawDataOfSlot:
        (void)k.EnableRawData(record, a.Slot(), timeout);
        break;
    case Command::DisableRawData:
        (void)k.DisableRawData(record, timeout);
        break;
    case Command::DisableRawDataOfSlot:
        (void)k.DisableRawData(record, a.Slot(), timeout);
        break;
    case Command::EnableTouchWidthData:
        (void)k.EnableTouchWidthData(record, timeout);
        break;
    case Command::EnableTouchWidthDataOfSlot:
        (void)k.EnableTouchWidthData(record, a.Slot(), timeout);
        break;
    case Command::DisableTouchWidthData:
        (void)k.DisableTouchWidthData(record, timeout);
        break;
    case Command::DisableTouchWidthDataOfSlot:
        (void)k.DisableTouchWidthData(record, a.Slot(), timeout);
        break;
    case Command::SetAllEnable:
        (void)k.SetAllEnable(record, a.Flag(0), timeout);
        break;
    case Command::GetAllEnable:
        (void)k.GetAllEnable(record, timeout);
        break;
    case Command::EnableRightClick:
        (void)k.EnableRightClick(record, timeout);
        break;
    case Command::DisableRightClick:
        (void)k.DisableRightClick(record, timeout);
        break;
    case Command::GetRightClickEnable:
        (void)k.GetRightClickEnable(record, timeout);
        break;
    case Command::SetRightClickTime:
        (void)k.SetRightClickTime(record, a.Word(), timeout);
        break;
    case Command::GetRightClickTime:
        (void)k.GetRightClickTime(record, timeout);
        break;
    case Command::SetRightClickRange:
        (void)k.SetRightClickRange(record, a.Word(), timeout);
        break;
    case Command::GetRightClickRange:
        (void)k.GetRightClickRange(record, timeout);
        break;
    case Command::EnableWheel:
        (void)k.EnableWheel(record, timeout);
        break;
    case Command::DisableWheel:
        (void)k.DisableWheel(record, timeout);
        break;
    case Command::GetWheelEnable:
        (void)k.GetWheelEnable(record, timeout);
        break;
    case Command::SetWheelSensitivity:
        (void)k.SetWheelSensitivity(record, a.Int(), timeout);
        break;
    case Command::GetWheelSensitivity:
        (void)k.GetWheelSensitivity(record, timeout);
        break;
    case Command::EnableDrag:
        (void)k.EnableDrag(record, timeout);
        break;
    case Command::DisableDrag:
        (void)k.DisableDrag(record, timeout);
        break;
    case Command::GetDragEnable:
        (void)k.GetDragEnable(record, timeout);
        break;
    case Command::GetMaxPointNumber: {
        const int points = k.GetMaxPointNumber(record);
        Require(points >= 0 && points <= 255, "maximum points beyond one byte");
        break;
    }
    case Command::GetProductModel: {
        CallerBuffer buffer(a.Size(), a.Flag(1));
        char* text = reinterpret_cast<char*>(buffer.Get());
        const int length = k.GetProductModel(record, text, a.Size(), timeout);
        CheckCount(length, a.Size() - 1);
        if (length > 0)
            Require(text[length] == '\0', "product model without its terminator");
        break;
    }
    case Command::GetXLedTotal:
        (void)k.GetXLedTotal(record, timeout);
        break;
    case Command::GetYLedTotal:
        (void)k.GetYLedTotal(record, timeout);
        break;
    case Command::GetLedTotal: {
        int x = -7;
        int y = -9;
        if (!k.GetLedTotal(record, x, y, timeout))
            Require(x == -7 && y == -9, "LED totals changed by a failed read");
        break;
    }
    case Command::GetUniqueID: {
        CallerBuffer buffer(a.Size(), a.Flag(1));
        CheckCount(k.GetUniqueID(record, buffer.Get(), a.Size(), timeout), a.Size());
        break;
    }
    case Command::GetUserKey: {
        CallerBuffer buffer(a.Size(), a.Flag(1));
        CheckCount(k.GetUserKey(record, buffer.Get(), a.Size(), timeout), a.Size());
        break;
    }
    case Command::SetUserKeyInMemory: {
        CallerBuffer key(a.Size(), a.Flag(1));
        (void)k.SetUserKeyInMemory(record, key.Get(), a.Size(), timeout);
        break;
    }
    case Command::ReloadMemoryUserKeyFromStorage:
        (void)k.ReloadMemoryUserKeyFromStorage(record, timeout);
        break;
    case Command::SaveMemoryUserKeyToStorage:
        (void)k.SaveMemoryUserKeyToStorage(record, timeout);
        break;
    case Command::DeviceRestart:
        (void)k.DeviceRestart(record, timeout);
        break;
    case Command::SetSignalInit:
        (void)k.SetSignalInit(record, timeout);
        break;
    case Command::SendData: {
        const int requestLength = a.b[4] % 70 - 2;
        CallerBuffer request(requestLength, a.Flag(1));
        if (requestLength > 0) {
            std::memset(request.Get(), a.b[5], static_cast<std::size_t>(requestLength));
            request.Get()[0] = kelvara::kCommandReportId;
        }
        CallerBuffer reply(a.Size(), a.Flag(2));
        (void)k.SendData(record, request.Get(), requestLength, reply.Get(), a.Size(), timeout);
        break;
    }
    case Command::GetTestTotal: {
        // Only the values a reply can carry are filled, and the count says
        // how many.
        _TestDataParam param{};
        (void)t.GetTestTotal(record, a.Flag(1) ? nullptr : &param, timeout);
        Require(param.valueCount <= static_cast<std::uint32_t>(kValuesPerReply),
                "test parameter count beyond what a reply carries");
        for (int i = kValuesPerReply; i < KELVARA_TEST_VALUE_CAPACITY; ++i)
            Require(param.values[i] == 0, "test parameter beyond what a reply carries");
        break;
    }
    case Command::GetTestSignalData: {
        CallerBuffer buffer(a.Size(), a.Flag(1));
        CheckCount(t.GetTestSignalData(record, buffer.Get(), a.b[4], a.Word(), a.Size(), timeout),
                   a.Size());
        break;
    }
    case Command::GetTestSignalDataWithLengthBytes: {
        CallerBuffer buffer(a.Size(), a.Flag(1));
        CheckCount(t.GetTestSignalData(record, buffer.Get(), a.b[4], a.b[5], a.b[1], a.b[2],
                                       a.Size(), timeout),
                   a.Size());
        break;
    }
    case Command::GetEdgeADC: {
        _EdgeADCData param{};
        (void)t.GetEdgeADC(record, a.Flag(1) ? nullptr : &param, timeout);
        break;
    }
    case Command::GetTestValue: {
        _TestValue param{};
        // Stored as a C caller may: any int.
        const int type = static_cast<std::int8_t>(a.b[4]);
        std::memcpy(&param.testType, &type, sizeof type);
        param.flag = a.Flag(3);
        (void)t.GetTestValue(record, a.Flag(1) ? nullptr : &param, timeout);
        break;
    }
    case Command::GetAllTestValue: {
        _AllTestValue param{};
        (void)t.GetAllTestValue(record, a.Flag(1) ? nullptr : &param, a.Type(), timeout);
        break;
    }
    case Command::GetTotalTestValue: {
        _TotalTestValue param{};
        (void)t.GetTotalTestValue(record, a.Flag(1) ? nullptr : &param, timeout);
        break;
    }
    case Command::SetAGCValue:
        (void)t.SetAGCValue(record, a.b[3], a.Flag(0), a.Flag(1), a.Type(), a.Word(), timeout);
        break;
    case Command::SetTonEnable:
        (void)t.SetTonEnable(record, a.Flag(0), timeout);
        break;
    case Command::GetTonEnable:
        (void)t.GetTonEnable(record, timeout);
        break;
    case Command::StartupHandshake: {
        // The arrival's handshake; the held record becomes what it found.
        const _DeviceInfo held = kelvara::StartupHandshake(manager.Commands(), transport);
        transport.SetRecord(held);
        record = held;
        break;
    }
    case Command::QueryDeviceInformation:
        (void)kelvara::QueryDeviceInformation(manager.Commands(), record);
        break;
    case Command::MaxPointQuery: {
        const int points = kelvara::GetMaxPointNumber(manager.Commands(), record);
        Require(points >= 0 && points <= 255, "maximum points beyond one byte");
        break;
    }
    default:
        break;
    }
}

// The record the enumeration builds for the device.
_DeviceInfo RecordOf(kelvara::platform::HidSystem& hid, kelvara::sim::VirtualDevice& device)
{
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < device.CollectionCount(); ++i)
        paths.push_back(device.Collection(i).Path());
    return kelvara::ClassifyGroup(hid, paths).record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input(data, size);
    const auto version = static_cast<std::uint16_t>(input.Byte() | input.Byte() << 8);
    const std::uint8_t flags = input.Byte();
    const int commandCount = input.Byte() & 7;
    std::vector<std::pair<Command, Args>> commands;
    for (int i = 0; i < commandCount; ++i) {
        const auto selector = static_cast<Command>(input.Byte() % kCommandCount);
        Args args{};
        for (std::uint8_t& b : args.b)
            b = input.Byte();
        commands.emplace_back(selector, args);
    }

    auto hid = std::make_shared<kelvara::sim::SimulatedHidSystem>();
    const std::shared_ptr<kelvara::sim::VirtualDevice> device =
        hid->AddDevice(kelvara::sim::TouchControllerLayout());
    const std::shared_ptr<kelvara::sim::VirtualDevice> otherDevice =
        hid->AddDevice(kelvara::sim::TouchControllerLayout(0xF0C0, 0x7A02));
    kelvara::sim::VirtualCollection& reply = device->Collection(kelvara::sim::kReplyCollection);
    LyingController controller(input);
    reply.SetWriteHandler([&controller](const Report& request) { controller.Answer(request); });

    {
        auto manager = std::make_unique<kelvara::TouchManager>(hid);
        _DeviceInfo held = RecordOf(*hid, *device);
        held.version = version;
        held.widthData = (flags & 1) != 0 ? 1 : 0;
        auto context = std::make_shared<kelvara::DeviceContext>();
        context->enumerated = held;
        context->transport = std::make_shared<kelvara::HidDevice>(hid);
        Require(context->transport->Open(&held, true), "the controller does not open");
        context->transport->SetRecord(held);
        manager->Devices().Append(context);

        _DeviceInfo otherHeld = RecordOf(*hid, *otherDevice);
        otherHeld.deviceIndex = 1;
        auto other = std::make_shared<kelvara::DeviceContext>();
        other->enumerated = otherHeld;
        other->transport = std::make_shared<kelvara::HidDevice>(hid);
        Require(other->transport->Open(&otherHeld, true), "the other controller does not open");
        other->transport->SetRecord(otherHeld);
        manager->Devices().Append(other);

        kelvara::PacketQueue& replies = manager->Commands().Replies();
        controller.Attach(
            &replies, {&reply, context->transport},
            {&otherDevice->Collection(kelvara::sim::kReplyCollection), other->transport});
        passController = &controller;
        onPass = DeliverDue;

        (void)Facade();
        (void)TestFacade();
        kelvara::facadeManager.store(manager.get());
        kelvara::testFacadeManager.store(manager.get());

        _DeviceInfo record = held;
        if ((flags & 2) != 0)
            kelvara::CopyTextField(record.devicePath, "\\\\?\\hid#vid_0000&pid_0000#0&0&0#{x}");
        instantPauses.store(true);
        for (const auto& [command, args] : commands)
            RunCommand(command, args, record, *manager, *context->transport);
        instantPauses.store(false);
        onPass = nullptr;
        passController = nullptr;

        // The other controller's packets are its own transactions' alone.
        int otherLeft = 0;
        kelvara::InputPacket left;
        while (replies.TryPop(left))
            otherLeft += kelvara::SameDevice(left.Device(), otherHeld) ? 1 : 0;
        Require(static_cast<std::uint64_t>(otherLeft) + replies.DroppedCount() >=
                    static_cast<std::uint64_t>(controller.OtherDelivered()),
                "a transaction took another controller's packet");

        kelvara::facadeManager.store(kelvara::managerInstance.load());
        kelvara::testFacadeManager.store(kelvara::managerInstance.load());
        controller.Attach(nullptr, {}, {});
    }
    reply.SetWriteHandler({});
    return 0;
}
