/*
 * Lists the hidraw nodes of a sysfs tree and gathers what the tree tells about one of them.
 * ReadNode resolves the node's device link to the real HID device folder, reads uevent and report
 * descriptor there, and then adds optional details from the USB folders above or the input devices
 * below. It takes the folder's identity before the first read and compares it after the last, so a
 * node that changed in between yields nullopt. Missing required data also ends in nullopt, while
 * missing optional data only leaves fields unset.
 */
#include "platform/linux/sysfs_node.h"

#include "platform/linux/sysfs_attributes.h"
#include "platform/linux/text_encoding.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace kelvara::platform::hidraw {

namespace {

// Sysfs attributes are at most a page; the descriptor is at most 4 KiB on
// current kernels. The limits only guard against a tree that is not sysfs.
constexpr std::size_t kMaxAttributeBytes = 64 * 1024;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// realpath allocates its result with malloc when it is given no buffer, so the text has to go back
// through free and not delete.
struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

std::optional<std::string> ReadFile(const std::string& path, std::size_t limit)
{
    // Sysfs holds only regular files, but the tree is whatever the backend
    // was given: a FIFO or a device there must neither block the open nor
    // be read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    // The check is made on the open descriptor and not on the path, so it holds for the very file
    // that is read below.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // The sign is tested first, because a negative count cast to size_t would be huge. A file
        // of exactly limit bytes passes; one byte more fails the whole read, so no caller gets a
        // truncated text or descriptor.
        if (got < 0 || content.size() + static_cast<std::size_t>(got) > limit) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

std::string_view TrimLineEnd(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> ReadAttribute(const std::string& folder, const char* name)
{
    std::optional<std::string> content = ReadFile(folder + "/" + name, kMaxAttributeBytes);
    // The trimmed view points into content, so a separate string is built from it before content
    // is replaced. An attribute holding just a line end becomes an empty string, not nullopt.
    if (content)
        content = std::string(TrimLineEnd(*content));
    return content;
}

std::optional<std::u16string> ReadStringAttribute(const std::string& folder, const char* name)
{
    const std::optional<std::string> text = ReadAttribute(folder, name);
    // Empty counts as absent here, which lets FillFallbackStrings supply a value later.
    if (!text || text->empty())
        return std::nullopt;
    return Utf8ToUtf16(*text);
}

std::string ParentFolder(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    // Works on the text alone: "/a/b" gives "/a", and "/a" gives "/". The path must already be
    // resolved, since the parent of a symbolic link's path is not the parent of the folder it
    // points to.
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<std::string> RealPath(const std::string& path)
{
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// Interface number, strings and version from the USB folders above the HID
// device; left unset where the device is not on USB or a folder lacks them.
void ReadUsbParents(const std::string& hidFolder, HidrawNode& node)
{
    // Needs the folder as RealPath returned it: one step up is the USB interface, two steps up the
    // USB device.
    const std::string interfaceFolder = ParentFolder(hidFolder);
    const std::optional<std::string> interfaceNumber =
        ReadAttribute(interfaceFolder, "bInterfaceNumber");
    if (!interfaceNumber)
        return;
    // A number that is malformed or above 0xFF leaves the field unset, but the strings and the
    // version are still read.
    if (const auto number = ParseHexAttribute(*interfaceNumber); number && *number <= 0xFF)
        node.interfaceNumber = static_cast<std::uint8_t>(*number);
    const std::string usbFolder = ParentFolder(interfaceFolder);
    node.manufacturer = ReadStringAttribute(usbFolder, "manufacturer");
    node.product = ReadStringAttribute(usbFolder, "product");
    node.serialNumber = ReadStringAttribute(usbFolder, "serial");
    // The digits are taken as hexadecimal, so "0213" is stored as 0x0213.
    if (const auto version = ReadAttribute(usbFolder, "bcdDevice")) {
        const auto value = ParseHexAttribute(*version);
        if (value && *value <= 0xFFFF)
            node.attributes.versionNumber = static_cast<std::uint16_t>(*value);
    }
}

// Without a USB parent (uhid, I2C, Bluetooth) the kernel shows the HID
// version only in the input devices its HID input layer made of the
// device (input/inputN/id/version); Linux 6.1 has no attribute of the HID
// device for it. Left at 0 for a device with no input device.
void ReadInputDeviceVersion(const std::string& hidFolder, HidrawNode& node)
{
    const std::string inputs = hidFolder + "/input";
    std::unique_ptr<DIR, DirCloser> dir(::opendir(inputs.c_str()));
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::string_view(entry->d_name).substr(0, 5) == "input")
            names.emplace_back(entry->d_name);
    }
    // readdir promises no order, so sorting makes the choice below repeatable. The order is that
    // of text: "input10" comes before "input9".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const auto text = ReadAttribute(inputs + "/" + name + "/id", "version");
        const auto value = text ? ParseHexAttribute(*text) : std::nullopt;
        // The first version that parses and fits 16 bits wins, even if it is 0; entries without a
        // readable one are passed over.
        if (value && *value <= 0xFFFF) {
            node.attributes.versionNumber = static_cast<std::uint16_t>(*value);
            return;
        }
    }
}

// Fills gaps only, so it has to run after ReadUsbParents: strings of the USB device take
// precedence over HID_NAME and HID_UNIQ. The manufacturer has no substitute in the uevent.
void FillFallbackStrings(const Uevent& event, HidrawNode& node)
{
    if (!node.product && !event.name.empty())
        node.product = Utf8ToUtf16(event.name);
    if (!node.serialNumber && !event.uniq.empty())
        node.serialNumber = Utf8ToUtf16(event.uniq);
}

} // namespace

SysfsTree::SysfsTree(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}

std::string SysfsTree::DeviceFolder(const std::string& name) const
{
    return sysRoot_ + "/class/hidraw/" + name + "/device";
}

std::optional<std::vector<std::string>> SysfsTree::ListNodes() const
{
    const std::string classFolder = sysRoot_ + "/class/hidraw";
    std::unique_ptr<DIR, DirCloser> dir(::opendir(classFolder.c_str()));
    if (!dir) {
        // errno is still the one opendir set, so it must be read before any other call that could
        // change it.
        if (errno == ENOENT)
            return std::vector<std::string>{};
        return std::nullopt;
    }
    // Sorting pairs orders by number first, which puts hidraw2 before hidraw10; sorting the names
    // alone would reverse them.
    std::vector<std::pair<unsigned, std::string>> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (const auto number = HidrawNumber(entry->d_name))
            found.emplace_back(*number, entry->d_name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& [number, name] : found)
        names.push_back(std::move(name));
    return names;
}

std::optional<NodeIdentity> SysfsTree::Identity(const std::string& name) const
{
    struct stat info {};
    // stat follows the device link, so inode and change time are those of the HID device folder
    // and not of the link.
    if (::stat(DeviceFolder(name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    NodeIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.ctimeSeconds = info.st_ctim.tv_sec;
    identity.ctimeNanoseconds = info.st_ctim.tv_nsec;
    return identity;
}

std::optional<HidrawNode> SysfsTree::ReadNode(const std::string& name) const
{
    HidrawNode node;
    const std::optional<unsigned> number = HidrawNumber(name);
    // Taken before any content is read; the comparison at the end covers only what happens after
    // this point. If the folder is gone by then, Identity gives nullopt, which also differs from
    // this value.
    const std::optional<NodeIdentity> before = Identity(name);
    // From here on the files are read through the resolved folder, so a link that is redirected
    // meanwhile cannot mix in files of another device.
    const std::optional<std::string> folder = RealPath(DeviceFolder(name));
    if (!number || !before || !folder)
        return std::nullopt;

    const std::optional<std::string> ueventText = ReadFile(*folder + "/uevent", kMaxAttributeBytes);
    const std::optional<std::string> descriptorBytes =
        ReadFile(*folder + "/report_descriptor", kMaxAttributeBytes);
    if (!ueventText || !descriptorBytes)
        return std::nullopt;
    const std::optional<Uevent> event = ParseUevent(*ueventText);
    std::optional<ReportDescriptor> descriptor = ParseReportDescriptor(
        reinterpret_cast<const std::uint8_t*>(descriptorBytes->data()), descriptorBytes->size());
    if (!event || !descriptor)
        return std::nullopt;

    node.name = name;
    node.number = *number;
    node.identity = *before;
    node.sequence = SequenceFromFolderName(*folder);
    node.bus = event->bus;
    node.attributes.vendorId = event->vendorId;
    node.attributes.productId = event->productId;
    node.descriptor = std::move(*descriptor);
    node.descriptorBytes.assign(descriptorBytes->begin(), descriptorBytes->end());
    if (event->bus == kBusUsb)
        ReadUsbParents(*folder, node);
    // Still 0 when the device is not on USB, or when its bcdDevice is missing, malformed or itself
    // 0.
    if (node.attributes.versionNumber == 0)
        ReadInputDeviceVersion(*folder, node);
    FillFallbackStrings(*event, node);

    // A device that was replaced while we read would mix two devices.
    if (Identity(name) != before)
        return std::nullopt;
    return node;
}

} // namespace kelvara::platform::hidraw
