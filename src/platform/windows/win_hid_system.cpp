/*
 * Lists the HID interfaces that are present and turns a device path into a query object or a read
 * and write channel. Both opens go through OpenPath and differ in access rights, sharing and
 * overlapped mode; both kinds of object get their report lengths through ReadCaps. The opened
 * handle moves into the WinHidQuery or WinHidChannel that then owns it, and an early return closes
 * it.
 */
#include "platform/windows/win_hid_system.h"

#include "platform/windows/win_hid_channel.h"

#include <cstddef>
#include <cstring>
#include <optional>

namespace kelvara::platform::windows {

namespace {

// The detail record's size field holds the size of its fixed part, which
// the packing of setupapi.h makes 5 bytes in a 32-bit process, 8 in 64.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == (sizeof(void*) == 4 ? 5 : 8));

// Longer than any device path Windows makes (32767 with the \\?\ prefix).
constexpr DWORD kMaxDetailSize = 64 * 1024;

// CreateFileA stops at the first NUL, so a path with one inside would open a different, shorter
// name.
bool UsablePath(const std::string& path)
{
    return !path.empty() && path.size() < kMaxDetailSize && path.find('\0') == std::string::npos;
}

UniqueHandle OpenPath(const std::string& path, DWORD access, DWORD share, DWORD flags)
{
    if (!UsablePath(path))
        return UniqueHandle();
    return UniqueHandle(
        ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

std::optional<HIDP_CAPS> ReadCaps(HANDLE device)
{
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!::HidD_GetPreparsedData(device, &preparsed))
        return std::nullopt;
    HIDP_CAPS caps{};
    // caps is filled by value, so the preparsed data can be freed before the status is tested, on
    // success and failure alike.
    const NTSTATUS status = ::HidP_GetCaps(preparsed, &caps);
    ::HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS)
        return std::nullopt;
    return caps;
}

// Both getters fill out only after the system call succeeds, so a failure leaves it unchanged.
class WinHidQuery final : public HidQuery {
public:
    explicit WinHidQuery(UniqueHandle device) : device_(std::move(device)) {}

    bool GetAttributes(HidAttributes& out) override
    {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!::HidD_GetAttributes(device_.Get(), &attributes))
            return false;
        out.vendorId = attributes.VendorID;
        out.productId = attributes.ProductID;
        out.versionNumber = attributes.VersionNumber;
        return true;
    }

    bool GetCaps(HidCaps& out) override
    {
        const std::optional<HIDP_CAPS> caps = ReadCaps(device_.Get());
        if (!caps)
            return false;
        out.usagePage = caps->UsagePage;
        out.usage = caps->Usage;
        out.inputReportLength = caps->InputReportByteLength;
        out.outputReportLength = caps->OutputReportByteLength;
        out.featureReportLength = caps->FeatureReportByteLength;
        return true;
    }

private:
    UniqueHandle device_;
};

// The device path of one interface of the set; nullopt when it cannot be read.
std::optional<std::string> InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data)
{
    // The first call is expected to fail: without a buffer it only reports the size needed. If it
    // reports none, required stays 0 and the range test refuses it.
    DWORD required = 0;
    ::SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    if (required <= offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) ||
        required > kMaxDetailSize)
        return std::nullopt;
    // Storage aligned for the record's DWORD size field.
    std::vector<DWORD> storage(required / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    // The size of the fixed part, not of the buffer; the buffer's size goes in as required.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    detail->DevicePath[0] = '\0';
    if (!::SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr))
        return std::nullopt;
    // DevicePath starts at byte 4, so a required size of 100 leaves 96 characters, and strnlen
    // looks no further.
    const std::size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const char* path = detail->DevicePath;
    return std::string(path, strnlen(path, room));
}

} // namespace

bool WinHidSystem::ListPaths(std::vector<std::string>& paths)
{
    GUID hidClass{};
    ::HidD_GetHidGuid(&hidClass);
    const HDEVINFO set =
        ::SetupDiGetClassDevsA(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    // Cleared only once the set exists, so a failed listing leaves the caller's paths as they
    // were.
    paths.clear();
    // Runs until the enumeration refuses an index. An interface whose path cannot be read is
    // skipped, and having no devices gives true with an empty list.
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &data))
            break;
        if (std::optional<std::string> path = InterfacePath(set, data); path && !path->empty())
            paths.push_back(std::move(*path));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return true;
}

std::unique_ptr<HidQuery> WinHidSystem::OpenQuery(const std::string& path)
{
    UniqueHandle device = OpenPath(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (!device)
        return nullptr;
    return std::make_unique<WinHidQuery>(std::move(device));
}

std::shared_ptr<HidChannel> WinHidSystem::OpenChannel(const std::string& path, bool shared)
{
    // A share mode of 0 makes the open fail while another handle has read or write access, and
    // keeps such opens out until this one closes. The channel's timed waits depend on the
    // overlapped flag.
    UniqueHandle device =
        OpenPath(path, GENERIC_READ | GENERIC_WRITE,
                 shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, FILE_FLAG_OVERLAPPED);
    if (!device)
        return nullptr;
    const std::optional<HIDP_CAPS> caps = ReadCaps(device.Get());
    if (!caps)
        return nullptr;
    return WinHidChannel::Create(std::move(device),
                                 {caps->InputReportByteLength, caps->OutputReportByteLength});
}

} // namespace kelvara::platform::windows
