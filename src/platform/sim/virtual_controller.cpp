// The virtual controller: a simulated device, its firmware state and the
// behaviour knobs that tests turn.
#include "firmware.h"
#include "reply_timer.h"

#include <kelvara/sim/controller.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace kelvara::sim {

namespace {

// The start-up handshake ends with the width-data query (30/11); the
// library stores what it learnt right after the answer.
constexpr auto kHandshakeQuiet = std::chrono::milliseconds(20);

// The size test comes first so that a short report is not read past its end.
bool IsWidthDataQuery(const Report& request)
{
    return request.size() >= 3 && request[0] == 0xFC && request[1] == 0x30 && request[2] == 0x11;
}

// Gives later devices with the standard serial number one of their own, so that they can be told
// apart. The first device, and any layout with a different serial number, stays as it is. With one
// device before it, the new one becomes KV-0002.
DeviceDescription WithOwnSerialNumber(DeviceDescription layout, std::size_t devicesBefore)
{
    if (devicesBefore == 0 || layout.serialNumber != TouchControllerLayout().serialNumber)
        return layout;
    std::string serial = std::to_string(devicesBefore + 1);
    // The size is compared before subtracting because the difference is unsigned and would wrap
    // for numbers of five digits or more.
    serial = "KV-" + std::string(serial.size() < 4 ? 4 - serial.size() : 0, '0') + serial;
    layout.serialNumber = std::u16string(serial.begin(), serial.end());
    return layout;
}

} // namespace

// What the controller shares with the write handler and with delayed replies. The atomics are read
// without the mutex by the waiting methods; the mutex guards the firmware state, the counters and
// the knobs below it.
struct VirtualController::Core {
    std::shared_ptr<SimulatedHidSystem> hid;
    std::shared_ptr<VirtualDevice> device;
    std::atomic<bool> plugged{true};
    // When the last request arrived, in steady-clock ticks.
    std::atomic<std::int64_t> lastRequestTicks{0};
    std::atomic<int> widthDataQueries{0};

    mutable std::mutex mutex;
    ControllerState state;
    int requestCount = 0;
    bool silent = false;
    // -1 means no limit, 0 means no more answers, and a positive number is how many are left.
    int answerLimit = -1;
    std::chrono::milliseconds delay{0};
    bool wrongHeader = false;
    bool acknowledgeOther = false;
    // Null means that replies come from the controller's own device.
    std::shared_ptr<VirtualDevice> answerDevice;
    ReplyScript script;

    // Declared last: stopped before the rest goes.
    ReplyTimer timer;

    void OnRequest(const Report& request);
    // Decides whether a request is answered at all; counts it either way.
    bool Admit(ReplyScript& scriptOut);
    std::vector<Report> FirmwareReplies(const Report& request);
    void Deliver(std::vector<Report> replies);
};

// Copies the script while the lock is held, so that the caller can run it unlocked even if
// SetScript replaces it meanwhile. With a limit of 2, a third request is still counted but gets no
// answer.
bool VirtualController::Core::Admit(ReplyScript& scriptOut)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++requestCount;
    if (silent || answerLimit == 0)
        return false;
    if (answerLimit > 0)
        --answerLimit;
    scriptOut = script;
    return true;
}

// The answer may change the state, hence the lock around the whole call. An empty result means
// that the firmware has no reply to this request.
std::vector<Report> VirtualController::Core::FirmwareReplies(const Report& request)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::optional<Report> reply = firmware::Answer(state, request);
    if (!reply)
        return {};
    // Flipping the lowest bit names a neighbouring command: an answer to 30/11 acknowledges 30/10.
    // This precedes the header change so that both knobs can act on one reply.
    if (acknowledgeOther)
        reply = firmware::Acknowledgement(request[1], static_cast<std::uint8_t>(request[2] ^ 0x01));
    if (wrongHeader)
        (*reply)[0] = firmware::kWrongReportId;
    return {std::move(*reply)};
}

// Takes the target and delay under the lock but injects after releasing it, so no input is
// delivered while the mutex is held. A knob turned later does not affect replies already on their
// way.
void VirtualController::Core::Deliver(std::vector<Report> replies)
{
    if (replies.empty())
        return;
    std::shared_ptr<VirtualDevice> target;
    std::chrono::milliseconds wait{0};
    {
        std::lock_guard<std::mutex> lock(mutex);
        target = answerDevice ? answerDevice : device;
        wait = delay;
    }
    // Owns the replies and a reference to the device, since it may run on the timer after this
    // call has returned.
    auto send = [target, replies = std::move(replies)] {
        for (const Report& reply : replies)
            target->Collection(kReplyCollection).InjectInput(reply);
    };
    // Without a delay the replies are injected before the write handler returns.
    if (wait.count() <= 0)
        send();
    else
        timer.Schedule(ReplyTimer::Clock::now() + wait, std::move(send));
}

void VirtualController::Core::OnRequest(const Report& request)
{
    // Stored before the query is counted, so a waiter that sees the count also sees a time at
    // least as recent. Both happen even when the request goes unanswered.
    lastRequestTicks.store(std::chrono::steady_clock::now().time_since_epoch().count());
    if (IsWidthDataQuery(request))
        widthDataQueries.fetch_add(1);
    ReplyScript scripted;
    if (!Admit(scripted))
        return;
    // The script is the test's code: run it without the state lock.
    std::optional<std::vector<Report>> replies;
    // A script that yields no value hands the request on to the firmware, while an empty list
    // means no answer at all. Scripted replies bypass the wrong-header and acknowledge-other
    // knobs.
    if (scripted)
        replies = scripted(request);
    if (!replies)
        replies = FirmwareReplies(request);
    Deliver(std::move(*replies));
}

VirtualController::VirtualController(std::shared_ptr<SimulatedHidSystem> hid,
                                     const DeviceDescription& layout)
    : core_(std::make_shared<Core>())
{
    if (!hid)
        throw std::invalid_argument("VirtualController needs a simulated HID system");
    // Both are indexes, so the layout needs more collections than the larger of the two.
    if (layout.collections.size() <= std::max(kReplyCollection, kInputCollection))
        throw std::invalid_argument("VirtualController needs reply and input collections");
    core_->hid = std::move(hid);
    // The count is taken before the device is added, so it covers only earlier devices.
    core_->device = core_->hid->AddDevice(WithOwnSerialNumber(layout, core_->hid->DevicesAdded()));
    // The core owns the device and the device keeps the handler; a strong reference here would
    // form a cycle and keep all three alive.
    std::weak_ptr<Core> weak = core_;
    ReplyCollection().SetWriteHandler([weak](const Report& request) {
        if (std::shared_ptr<Core> core = weak.lock())
            core->OnRequest(request);
    });
}

// New requests are cut off first, then pending replies are stopped, and only then does the device
// go. In another order a late request could schedule a reply after the timer has stopped.
VirtualController::~VirtualController()
{
    ReplyCollection().SetWriteHandler(nullptr);
    core_->timer.Stop();
    Unplug();
}

std::shared_ptr<VirtualDevice> VirtualController::Device() const { return core_->device; }

VirtualCollection& VirtualController::ReplyCollection()
{
    return core_->device->Collection(kReplyCollection);
}

VirtualCollection& VirtualController::InputCollection()
{
    return core_->device->Collection(kInputCollection);
}

// The exchange lets just one caller remove the device, so the destructor may follow an explicit
// Unplug.
void VirtualController::Unplug()
{
    if (core_->plugged.exchange(false))
        core_->hid->RemoveDevice(core_->device);
}

void VirtualController::InjectInput(const Report& report) { InputCollection().InjectInput(report); }

void VirtualController::SendUnsolicited(const Report& report)
{
    ReplyCollection().InjectInput(report);
}

ControllerState VirtualController::State() const
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->state;
}

void VirtualController::SetState(const ControllerState& state)
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->state = state;
}

// Changes several fields as one step with respect to requests. The callback runs with the lock
// held, so it must not call methods of this controller that take the same non-recursive mutex,
// such as State or SetSilent.
void VirtualController::Update(const std::function<void(ControllerState&)>& change)
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    change(core_->state);
}

bool VirtualController::WidthData() const
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->state.widthData[0] == 1;
}

std::uint16_t VirtualController::FirmwareVersion() const
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->state.firmwareVersion;
}

void VirtualController::SetFirmwareVersion(std::uint16_t version)
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->state.firmwareVersion = version;
}

void VirtualController::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->silent = silent;
}

void VirtualController::SetAnswerLimit(int count)
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Replaces whatever was left of an earlier limit. Any negative count is stored as -1 because
    // Admit treats only 0 and positive values as limits.
    core_->answerLimit = count < 0 ? -1 : count;
}

void VirtualController::SetAnswerDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->delay = delay;
}

void VirtualController::SetWrongHeader(bool wrong)
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->wrongHeader = wrong;
}

void VirtualController::SetAcknowledgeOther(bool other)
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->acknowledgeOther = other;
}

// Passing null returns the replies to the controller's own device.
void VirtualController::AnswerOnDevice(std::shared_ptr<VirtualDevice> other)
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->answerDevice = std::move(other);
}

void VirtualController::SetScript(ReplyScript script)
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->script = std::move(script);
}

// Includes requests that were left unanswered because of silence or a used-up limit.
int VirtualController::RequestCount() const
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->requestCount;
}

// Arrival means that both collections have an open channel, the width-data query has been seen,
// and no request has come for 20 ms. A request 15 ms ago still holds it back; any new one restarts
// the period.
bool VirtualController::WaitForArrival(std::chrono::milliseconds limit)
{
    VirtualCollection& reply = ReplyCollection();
    VirtualCollection& input = InputCollection();
    return input.WaitUntil(
        [&] {
            if (reply.OpenChannelCount() == 0 || input.OpenChannelCount() == 0 ||
                core_->widthDataQueries.load() == 0)
                return false;
            // Rebuilds the time from the raw ticks, which must use the same clock and unit as in
            // OnRequest.
            const auto last = std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(core_->lastRequestTicks.load()));
            return std::chrono::steady_clock::now() - last >= kHandshakeQuiet;
        },
        limit);
}

// Only looks at open channels and does not unplug anything itself, so it also holds if no channel
// was ever opened.
bool VirtualController::WaitForRemoval(std::chrono::milliseconds limit)
{
    VirtualCollection& reply = ReplyCollection();
    VirtualCollection& input = InputCollection();
    return input.WaitUntil(
        [&] { return reply.OpenChannelCount() == 0 && input.OpenChannelCount() == 0; }, limit);
}

// Compares with the collection's running total, not with the reads since this call; add the
// earlier ReadCount to wait for further ones.
bool VirtualController::WaitForReportsRead(std::uint64_t count, std::chrono::milliseconds limit)
{
    VirtualCollection& input = InputCollection();
    return input.WaitUntil([&] { return input.ReadCount() >= count; }, limit);
}

// Needs both collections to have nothing unread and their read counts to stay still for the quiet
// period. That period starts at the call, so even an idle controller takes that long. A reply
// still waiting in the timer is not seen here.
bool VirtualController::WaitUntilDelivered(std::chrono::milliseconds limit,
                                           std::chrono::milliseconds quiet)
{
    VirtualCollection& reply = ReplyCollection();
    VirtualCollection& input = InputCollection();
    using Clock = std::chrono::steady_clock;
    std::uint64_t lastReads = reply.ReadCount() + input.ReadCount();
    Clock::time_point lastChange = Clock::now();
    return input.WaitUntil(
        [&] {
            const std::uint64_t reads = reply.ReadCount() + input.ReadCount();
            const Clock::time_point now = Clock::now();
            // The time of noticing stands in for the time of the read, which can lengthen the
            // quiet period but not shorten it.
            if (reads != lastReads) {
                lastReads = reads;
                lastChange = now;
            }
            return reply.UnreadCount() == 0 && input.UnreadCount() == 0 &&
                   now - lastChange >= quiet;
        },
        limit);
}

} // namespace kelvara::sim
