/**
 * @file kelvara/sim/hid_system.h
 * @brief The simulated HID system: virtual HID devices made of collections, for
 * testing touch applications without hardware.
 *
 * @verbatim
   auto hid = std::make_shared<kelvara::sim::SimulatedHidSystem>();
   kelvara::platform::InstallHidSystem(hid);      // before the first InitTouch
   auto device = hid->AddDevice(kelvara::sim::TouchControllerLayout());
   ...                                             // InitTouch finds it
   hid->RemoveDevice(device);                      // unplug, at any time

 Talking to the controller from the test's side:

   kelvara::sim::VirtualCollection& input =
       device->Collection(kelvara::sim::kInputCollection);
   input.InjectInput(report);                      // the controller sends
   auto& reply = device->Collection(kelvara::sim::kReplyCollection);
   reply.Written();                                // what the library sent
   reply.SetWriteHandler([&](const kelvara::sim::Report& request) {
       reply.InjectInput(AnswerTo(request));       // a firmware that answers
   });

 Everything here is thread-safe: devices come and go, reports are injected
 and faults switched from any thread while the library runs. No lock of the
 simulator is held while a write handler runs.

 Paths. Unless a collection is given its own, its path has the Windows form
   \\?\hid#vid_f0c0&pid_7a01&mi_00&col02#7&2f1e9c3&0&0001#{4d1e55b2-...}
 built from the vendor and product id (lower-case hex), the interface
 number, the collection number (col01 for the first; left out when the
 device has a single collection), the device's instance id and the
 collection's index from 0 as the last '&' part. All collections of one
 device share the instance id, which is what groups them into one device.

 Opens. Every OpenQuery and OpenChannel call is counted, also one that
 fails. A query open needs no access, so it succeeds on a collection held
 exclusively; only a collection that is gone refuses it. An I/O open fails
 when the collection is gone, carries an open fault, or is held
 exclusively; an exclusive open also fails while any other channel is open.

 Reads. Each open channel gets its own copy of every report injected while
 it is open and keeps up to 256 unread reports; newer ones are dropped, as
 the HID class driver does. A read copies min(report, buffer) bytes and
 returns the report's length, so a result above the buffer's length means
 the report did not fit.
 @endverbatim
 */
#ifndef KELVARA_SIM_HID_SYSTEM_H
#define KELVARA_SIM_HID_SYSTEM_H

#include <kelvara/platform.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::sim {

/// One report as it crosses the wire: byte 0 is the report identifier (0 when
/// the device numbers no reports).
using Report = std::vector<std::uint8_t>;

/// Why opening a collection fails.
enum class OpenFault {
    None,
    Gone,            ///< the collection vanished between listing and opening
    HeldExclusively, ///< another program holds it exclusively (query opens still work)
};

/// One collection of a virtual device.
struct CollectionDescription {
    /// Usage page, usage and report lengths; lengths count the report
    /// identifier byte, as the Windows HID class driver does.
    platform::HidCaps caps;
    /// Empty: a Windows-form path built from the device's ids, interface,
    /// this collection's number and the device's instance id.
    std::string path;
};

/// What a virtual device is made of.
struct DeviceDescription {
    platform::HidAttributes attributes; ///< ids and version number
    std::uint8_t interfaceNumber = 0;   ///< USB interface number
    /// Shared by all collections of the device: the third '#' part of their
    /// paths up to its last '&', e.g. "7&2f1e9c3&0". Empty: a fresh one per
    /// device, so two devices of one kind get different paths.
    std::string instanceId;
    /// An empty string is one the device does not have: reading it fails.
    std::u16string manufacturer;
    std::u16string product;      ///< product string
    std::u16string serialNumber; ///< serial number
    /// Collections in the order the system lists them; numbered col01, col02...
    std::vector<CollectionDescription> collections;
    /// The report descriptor a query gives for every collection; empty: none.
    std::vector<std::uint8_t> reportDescriptor;
};

/// Collections of a touch controller: col01 touch screen (0x0D/0x04), col02
/// feature (0xFF00/0, feature 5, input 7), col03 and col04 vendor (0xFF00/0,
/// 64-byte input and output): col03 carries the commands, col04 the touches.
/// Its report descriptor is BuildUhidDescriptor's (<kelvara/sim/uhid.h>)
/// with ControllerReportIds.
DeviceDescription TouchControllerLayout(std::uint16_t vendorId = 0xF0C0,
                                        std::uint16_t productId = 0x7A01,
                                        std::uint16_t versionNumber = 0x0100);

/// Collection numbers (0-based) within TouchControllerLayout's device.
inline constexpr std::size_t kFeatureCollection = 1;
inline constexpr std::size_t kReplyCollection = 2; ///< the collection that carries commands (col03)
inline constexpr std::size_t kInputCollection =
    3; ///< the collection that carries touch reports (col04)

/// One collection of a virtual device, as the test sees it.
class VirtualCollection {
public:
    virtual ~VirtualCollection() = default;

    /// The collection's path.
    virtual const std::string& Path() const = 0;
    /// The collection's capabilities.
    virtual platform::HidCaps Caps() const = 0;

    /// Delivers one input report to every channel open on the collection
    /// (each opener gets its own copy, as with HID handles). A waiting read
    /// wakes at once. Channels opened later do not see it.
    virtual void InjectInput(const Report& report) = 0;

    /// Every report written to the collection, in order (failed writes are
    /// not recorded).
    virtual std::vector<Report> Written() const = 0;
    /// Forgets the written reports.
    virtual void ClearWritten() = 0;
    /// Called on the writer's thread after each write is recorded, before the
    /// write returns; the handler may inject input (a firmware answering on
    /// this collection). Pass an empty function to remove it.
    virtual void SetWriteHandler(std::function<void(const Report&)> handler) = 0;

    /// The collection's feature report: the last one set through a channel or
    /// here. A get copies it into the caller's buffer (zeros after byte 0
    /// while none was set). Only collections with a feature report length
    /// accept feature requests.
    virtual Report FeatureReport() const = 0;
    /// Sets the feature report.
    virtual void SetFeatureReport(const Report& report) = 0;

    /// Faults; each holds until switched off (counts until used up).
    virtual void SetOpenFault(OpenFault fault) = 0;
    /// Queries of the attributes or capabilities fail while set.
    virtual void SetQueryFault(bool attributesFail, bool capsFail) = 0;
    /// The next `count` reads on any channel of the collection fail at once;
    /// queued reports stay queued.
    virtual void FailNextReads(int count) = 0;
    /// The next `count` reports read bring only their first half.
    virtual void ShortenNextReads(int count) = 0;
    /// Writes fail while set.
    virtual void SetWritesFail(bool fail) = 0;
    /// While set, reads receive nothing: they wait until closed or cancelled,
    /// or time out; queued reports come through once it is switched off.
    virtual void SetReadsHang(bool hang) = 0;

    /// Channels open on the collection now (closed ones no longer count).
    virtual int OpenChannelCount() const = 0;

    /// Delivery. Reports read so far, by every channel together.
    virtual std::uint64_t ReadCount() const = 0;
    /// Reports injected that an open channel has not read yet (the most
    /// that any one channel holds).
    virtual std::size_t UnreadCount() const = 0;
    /// Waits until `done` holds or `limit` passes; `done` is asked again
    /// whenever a channel opens, closes or reads. True when it held.
    virtual bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) = 0;
};

/// A virtual HID device: its collections share one device interface.
class VirtualDevice {
public:
    virtual ~VirtualDevice() = default;
    /// The device's HID attributes.
    virtual platform::HidAttributes Attributes() const = 0;
    /// How many collections the device has.
    virtual std::size_t CollectionCount() const = 0;
    /// Throws std::out_of_range for an index past the last collection.
    virtual VirtualCollection& Collection(std::size_t index) = 0;
    /// Replaces the strings; later reads see the new ones.
    virtual void SetStrings(std::u16string manufacturer, std::u16string product,
                            std::u16string serialNumber) = 0;
};

/// The simulated HID system: install it with kelvara::platform::InstallHidSystem before the first
/// InitTouch.
class SimulatedHidSystem final : public platform::HidSystem {
public:
    SimulatedHidSystem();
    ~SimulatedHidSystem() override;

    /// Plugs a device in; it is listed from the next enumeration on.
    std::shared_ptr<VirtualDevice> AddDevice(const DeviceDescription& description);
    /// Unplugs it: it is no longer listed, open channels fail every read and
    /// write, and waiting reads end. The object stays usable for inspection
    /// (Written, FeatureReport) but cannot be plugged in again: add a new one.
    void RemoveDevice(const std::shared_ptr<VirtualDevice>& device);
    /// Unplugs every device.
    void RemoveAllDevices();

    /// Devices plugged in so far, removed ones included.
    std::size_t DevicesAdded() const;

    /// The enumeration (ListPaths) fails while set.
    void SetEnumerationFails(bool fail);

    /// Open calls so far, failed ones included: query-only and I/O.
    std::uint64_t QueryOpenCount() const;
    std::uint64_t IoOpenCount() const; ///< I/O opens so far

    /// platform::HidSystem. Paths come in plug-in order, each device's
    /// collections in their order.
    bool ListPaths(std::vector<std::string>& paths) override;
    std::unique_ptr<platform::HidQuery> OpenQuery(const std::string& path) override;
    std::shared_ptr<platform::HidChannel> OpenChannel(const std::string& path,
                                                      bool shared) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kelvara::sim

#endif // KELVARA_SIM_HID_SYSTEM_H
