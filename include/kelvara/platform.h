/**
 * @file kelvara/platform.h
 * @brief The HID system that Kelvara runs on.
 *
 * @verbatim
 The library finds and talks to controllers only through this interface. On
 each platform a default HID system is built in (Linux hidraw, Windows HID);
 an application can install another one, for instance the simulated HID
 system of <kelvara/simulator.h>, before its first InitTouch.

 A HID system presents HID top-level collections. Each collection has a
 device interface path of the Windows form
   \\?\hid#vid_f0c0&pid_7a01&mi_00&col02#7&2f1e9c3&0&0001#{4d1e55b2-...}
 in which the third '#' part, up to its last '&', is shared by all the
 collections of one device interface. Backends whose system names devices
 otherwise (Linux: one /dev/hidrawN per interface) build such paths and map
 them back.
 @endverbatim
 */
#ifndef KELVARA_PLATFORM_H
#define KELVARA_PLATFORM_H

#include <kelvara/kelvara.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::platform {

/// HID attributes of a collection (HidD_GetAttributes on Windows).
struct HidAttributes {
    std::uint16_t vendorId = 0;      ///< USB vendor id
    std::uint16_t productId = 0;     ///< USB product id
    std::uint16_t versionNumber = 0; ///< the device's version number
};

/// Top-level collection capabilities. Report lengths count the report
/// identifier byte, as the Windows HID class driver does, also when the
/// device numbers no reports; 0 means the collection has no report of that
/// type.
struct HidCaps {
    std::uint16_t usagePage = 0;           ///< top-level usage page
    std::uint16_t usage = 0;               ///< top-level usage
    std::uint16_t inputReportLength = 0;   ///< input report bytes, 0 when none
    std::uint16_t outputReportLength = 0;  ///< output report bytes, 0 when none
    std::uint16_t featureReportLength = 0; ///< feature report bytes, 0 when none
};

/// The strings of a HID device.
enum class HidString { Manufacturer, Product, SerialNumber };

/// Read results of HidChannel::Read besides a byte count.
inline constexpr int kReadFailed = -1;   ///< failed, cancelled or closed
inline constexpr int kReadGone = -2;     ///< the device is no longer there (unplugged)
inline constexpr int kReadTimedOut = -6; ///< nothing arrived in time

/// Wait rules of HidChannel::Read.
inline constexpr int kWaitForever = -1;
inline constexpr int kNoWait = 0; ///< take only what has arrived

/// A collection opened for querying only: no reports move through it.
class HidQuery {
public:
    virtual ~HidQuery() = default;
    /// The collection's HID attributes; false when they cannot be read.
    virtual bool GetAttributes(HidAttributes& out) = 0;
    /// The collection's capabilities; false when they cannot be read.
    virtual bool GetCaps(HidCaps& out) = 0;
    /// The report descriptor of the device interface the collection belongs
    /// to (one for all its collections); false where the system gives none.
    virtual bool GetReportDescriptor(std::vector<std::uint8_t>& out)
    {
        out.clear();
        return false;
    }
};

/// A collection opened for I/O. Reports carry the report identifier in byte 0
/// (0 when the device numbers no reports).
///
/// Thread rules: one Read and one Write may run at the same time on different
/// threads. Close and CancelReads may be called from any thread at any time,
/// also while a Read waits; that Read then returns kReadFailed. The object
/// stays valid until its last owner releases it.
class HidChannel {
public:
    virtual ~HidChannel() = default;

    /// Reads one input report into buffer (at most length bytes). timeoutMs:
    /// kWaitForever, kNoWait (take only what has arrived) or a limit in ms.
    /// Returns the report's length, kReadFailed, kReadGone or kReadTimedOut.
    /// kReadGone only once the device itself has gone, never for a cancelled
    /// or closed channel: the library then lets the controller go, even
    /// while the system still lists it.
    virtual int Read(std::uint8_t* buffer, int length, int timeoutMs) = 0;

    /// True when reports may have been lost just before the one the last
    /// successful Read returned (the system's queue for this channel
    /// overflowed). Asked by the thread that reads.
    virtual bool LostBeforeLastRead() const { return false; }

    /// Writes one output report; returns the bytes written or -1.
    virtual int Write(const std::uint8_t* buffer, int length) = 0;

    /// Feature reports; buffer[0] is the report identifier.
    virtual bool GetFeature(std::uint8_t* buffer, int length) = 0;
    /// Sends a feature report; false when it fails.
    virtual bool SetFeature(const std::uint8_t* buffer, int length) = 0;

    /// One of the device's strings as UTF-16, without terminator.
    virtual bool GetString(HidString which, std::u16string& out) = 0;

    /// From now on every Read, waiting or later, returns kReadFailed at once.
    /// Writes still work.
    virtual void CancelReads() = 0;

    /// Ends all I/O: waiting and later reads fail, writes fail.
    virtual void Close() = 0;
};

/// The HID system the library runs on: lists collections and opens them.
class HidSystem {
public:
    virtual ~HidSystem() = default;

    /// Paths of every present HID collection, in the system's order. False
    /// when the device set cannot be opened.
    virtual bool ListPaths(std::vector<std::string>& paths) = 0;

    /// Opens one collection for querying only; null when it cannot be opened.
    virtual std::unique_ptr<HidQuery> OpenQuery(const std::string& path) = 0;

    /// Opens one collection for I/O, shared with other programs or exclusive;
    /// null when it cannot be opened (gone, or held exclusively elsewhere).
    virtual std::shared_ptr<HidChannel> OpenChannel(const std::string& path, bool shared) = 0;

    /// True when the system knows that ListPaths would give what it gave
    /// last, each path standing for the same collection as then (the Linux
    /// system asks the kernel). A system that cannot tell answers false, the
    /// default: the hot-plug pass then lists and compares every time.
    virtual bool ListingUnchanged() { return false; }
};

/// Installs the HID system the library uses. Only before the first InitTouch:
/// afterwards, or with a null system, it returns false and changes nothing.
///
/// The library starts once per process and never again, so its HID system
/// is fixed from the first InitTouch on. A test suite whose cases each
/// install a simulator runs every such case in a process of its own (CMake:
/// gtest_discover_tests, one ctest entry per case); InstallHidSystemFailure
/// says why an install fails.
KELVARA_API bool InstallHidSystem(std::shared_ptr<HidSystem> system);

/// Why InstallHidSystem(system) fails now, as a sentence a test can print;
/// empty when it would succeed.
KELVARA_API std::string InstallHidSystemFailure(const std::shared_ptr<HidSystem>& system);

/// The HID system in use: the installed one, else the platform's default.
KELVARA_API std::shared_ptr<HidSystem> CurrentHidSystem();

/// The platform's built-in HID system (a fresh object on every call).
KELVARA_API std::shared_ptr<HidSystem> MakeDefaultHidSystem();

} // namespace kelvara::platform

#endif // KELVARA_PLATFORM_H
