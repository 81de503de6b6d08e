// The simulated HID system: virtual HID devices made of collections, for
// testing touch applications without hardware.
//
//   auto hid = std::make_shared<kelvara::sim::SimulatedHidSystem>();
//   kelvara::platform::InstallHidSystem(hid);      // before the first InitTouch
//   auto device = hid->AddDevice(kelvara::sim::TouchControllerSpec());
//   ...                                             // InitTouch finds it
//   hid->RemoveDevice(device);                      // unplug, at any time
//
// Everything here is thread-safe: devices come and go, reports are injected
// and faults switched from any thread while the library runs.
#ifndef KELVARA_SIM_HID_SYSTEM_H
#define KELVARA_SIM_HID_SYSTEM_H

#include <kelvara/platform.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::sim {

using Report = std::vector<std::uint8_t>;

// Why opening a collection fails.
enum class OpenFault {
    None,
    Gone,             // the collection vanished between listing and opening
    HeldExclusively,  // another program holds it exclusively
};

struct CollectionSpec {
    platform::HidCaps caps;
    // Empty: a Windows-form path built from the device's ids, interface,
    // this collection's number and the device's instance id.
    std::string path;
};

struct DeviceSpec {
    platform::HidAttributes attributes;
    std::uint8_t interfaceNumber = 0;
    // Shared by all collections of the device: the third '#' part of their
    // paths up to its last '&'. Empty: a fresh one per device.
    std::string instanceId;
    std::u16string manufacturer;
    std::u16string product;
    std::u16string serialNumber;
    // Collections in the order the system lists them; numbered col01, col02...
    std::vector<CollectionSpec> collections;
};

// Collections of a touch controller: col01 touch screen (0x0D/0x04), col02
// feature (0xFF00/0, feature 5, input 7), col03 and col04 vendor (0xFF00/0,
// 64-byte input and output): col03 carries the commands, col04 the touches.
DeviceSpec TouchControllerSpec(std::uint16_t vendorId = 0x1209, std::uint16_t productId = 0x7A01,
                               std::uint16_t versionNumber = 0x0100);

// Collection numbers within TouchControllerSpec's device.
inline constexpr std::size_t kReplyCollection = 2;
inline constexpr std::size_t kInputCollection = 3;

class VirtualCollection {
public:
    virtual ~VirtualCollection() = default;

    virtual const std::string& Path() const = 0;
    virtual platform::HidCaps Caps() const = 0;

    // Delivers one input report to every channel open on the collection
    // (each opener gets its own copy, as with HID handles).
    virtual void InjectInput(const Report& report) = 0;

    // Every report written to the collection, in order.
    virtual std::vector<Report> Written() const = 0;
    virtual void ClearWritten() = 0;
    // Called on the writer's thread after each write is recorded; the
    // handler may inject input (a firmware answering on this collection).
    virtual void SetWriteHandler(std::function<void(const Report&)> handler) = 0;

    // Faults.
    virtual void SetOpenFault(OpenFault fault) = 0;
    virtual void SetQueryFault(bool attributesFail, bool capsFail) = 0;
    virtual void FailNextReads(int count) = 0;   // reads return failure
    virtual void ShortenNextReads(int count) = 0; // reads bring half a report
    virtual void SetWritesFail(bool fail) = 0;
    virtual void SetReadsHang(bool hang) = 0;     // reads wait until closed or cancelled

    // Channels open on the collection now.
    virtual int OpenChannelCount() const = 0;
};

class VirtualDevice {
public:
    virtual ~VirtualDevice() = default;
    virtual platform::HidAttributes Attributes() const = 0;
    virtual std::size_t CollectionCount() const = 0;
    virtual VirtualCollection& Collection(std::size_t index) = 0;
    virtual void SetStrings(std::u16string manufacturer, std::u16string product,
                            std::u16string serialNumber) = 0;
};

class SimulatedHidSystem final : public platform::HidSystem {
public:
    SimulatedHidSystem();
    ~SimulatedHidSystem() override;

    // Plugs a device in; it is listed from the next enumeration on.
    std::shared_ptr<VirtualDevice> AddDevice(const DeviceSpec& spec);
    // Unplugs it: it is no longer listed, open channels fail every read and
    // write, and waiting reads end.
    void RemoveDevice(const std::shared_ptr<VirtualDevice>& device);
    void RemoveAllDevices();

    // The enumeration fails while set.
    void SetEnumerationFails(bool fail);

    // Opens so far: query-only and I/O.
    std::uint64_t QueryOpenCount() const;
    std::uint64_t IoOpenCount() const;

    // platform::HidSystem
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
