/**
 * @file kelvara/sim/uhid.h
 * @brief Virtual controllers for the running Linux kernel, through /dev/uhid.
 *
 * @verbatim
   kelvara::sim::UhidController controller;   // needs write access to /dev/uhid
   ...                                        // /dev/hidrawN appears; any program sees it
   controller.Play(kelvara::sim::Tap(0, 1200, 800));

 The firmware is the virtual controller's own (<kelvara/sim/controller.h>),
 running on a private simulated device: the kernel's output reports go to
 its collections as writes, its answers and touch reports go back to the
 kernel as input reports, and the kernel's feature requests read and set
 the collections' feature reports. Each report identifier of the report
 descriptor belongs to one collection of the layout.

 Linux only. Everything here is thread-safe.
 @endverbatim
 */
#ifndef KELVARA_SIM_UHID_H
#define KELVARA_SIM_UHID_H

#include <kelvara/sim/controller.h>
#include <kelvara/sim/recording.h>
#include <kelvara/sim/replay.h>
#include <kelvara/sim/touch_frames.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::sim {

/// The bus type the kernel is told (BUS_VIRTUAL).
inline constexpr std::uint16_t kBusVirtual = 0x06;

/// A report descriptor and the layout collection each of its report
/// identifiers belongs to.
struct UhidDescriptor {
    std::vector<std::uint8_t> bytes; ///< the report descriptor
    std::map<std::uint8_t, std::size_t>
        reportCollections; ///< report identifier to collection index
};

/// The report identifiers of TouchControllerLayout's collections: touch screen
/// 0x01, feature 0x02, commands 0xFC, touch reports 0xFD.
std::vector<std::uint8_t> ControllerReportIds();

/// A descriptor with one application collection per collection of `layout`,
/// in its order, each with its usage page and usage and reports of its caps'
/// lengths under reportIds[i]. Throws std::invalid_argument when the counts
/// differ, an identifier is 0 or used twice, or a length does not fit.
UhidDescriptor BuildUhidDescriptor(const DeviceDescription& layout,
                                   const std::vector<std::uint8_t>& reportIds);

/// The report identifiers of each top-level application collection of a
/// report descriptor, by the collection's index in descriptor order.
/// Throws std::invalid_argument when the descriptor is malformed (an item
/// running past its end, unbalanced collections, a Report ID item of no
/// application collection or of identifier 0) or has more than `most`
/// application collections.
UhidDescriptor RecordedUhidDescriptor(const std::vector<std::uint8_t>& descriptor,
                                      std::size_t most);

/// How a UhidController presents itself to the kernel.
struct UhidOptions {
    /// The firmware's collections: reply col03 and input col04, as
    /// VirtualController needs them.
    DeviceDescription layout = TouchControllerLayout();
    /// What the kernel sees; empty bytes: BuildUhidDescriptor(layout,
    /// ControllerReportIds()).
    UhidDescriptor descriptor;
    std::uint16_t bus = kBusVirtual;    ///< the bus type the kernel is told
    std::string uhidPath = "/dev/uhid"; ///< the uhid device to open
    /// The kernel's phys text for the device (shown in sysfs and uevent).
    std::string phys = "kelvara-sim";
};

/// /dev/uhid could not be opened or refused the device. `error` is the errno.
class UhidError : public std::runtime_error {
public:
    /// What failed, and its errno.
    UhidError(const std::string& what, int error) : std::runtime_error(what), error_(error) {}
    /// The errno.
    int Error() const { return error_; }

private:
    int error_;
};

/// A virtual controller plugged into the running kernel through /dev/uhid.
class UhidController {
public:
    /// Opens /dev/uhid and creates the device. Throws UhidError (access
    /// refused: root or a udev rule granting write access to /dev/uhid is
    /// needed) or std::invalid_argument for a descriptor that names a
    /// collection the layout does not have.
    explicit UhidController(UhidOptions options = {});
    /// Plays `recording` through the kernel, as RecordedController does in
    /// a process (<kelvara/sim/replay.h>): the recorded identity, strings
    /// and report descriptor (one built from the recorded caps, with
    /// ControllerReportIds, when the recording has none), its recorded
    /// answers to the kernel's writes, the firmware model for the rest.
    /// The layout and descriptor of `options` are not used. Call Replay()
    /// ->Play() to start the recorded input reports. Throws RecordingError
    /// for a recording that does not describe a controller, UhidError as
    /// above.
    UhidController(Recording recording, ReplayOptions replay, UhidOptions options = {});
    /// Removes the device from the kernel and stops its threads.
    ~UhidController();
    UhidController(const UhidController&) = delete;
    UhidController& operator=(const UhidController&) = delete;

    /// The firmware: state, behaviour and reply scripts, as for an
    /// in-process controller. A reply script may call Unplug.
    VirtualController& Firmware();

    /// Removes the device from the kernel (idempotent); Plug creates it again
    /// with the same identity and descriptor. Both may be called from any
    /// thread, also from a reply script.
    void Unplug();
    void Plug();          ///< creates the device again after Unplug
    bool Plugged() const; ///< whether the device is in the kernel now

    /// True once the kernel has opened the device (a hidraw file is open).
    bool Opened() const;

    /// Sends one input report to the kernel now, from the calling thread,
    /// padded with zeros to its collection's input length. False when the
    /// device is unplugged or the kernel refuses it.
    bool SendInput(const Report& report);

    /// Plays frames on the input collection, `interval` between frames,
    /// with the firmware's width-data setting.
    void Play(const Gesture& gesture,
              std::chrono::milliseconds interval = std::chrono::milliseconds(0));

    /// The recording being played; null when made without one.
    RecordedController* Replay();

    /// Events the kernel sent so far (output reports, feature requests).
    std::uint64_t KernelRequests() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace kelvara::sim

#endif // KELVARA_SIM_UHID_H
